#include "shell/PasswordEntry.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace kelo::shell {
namespace {

// The terminal's settings while echo is off, for the interrupt handler to put back.
termios savedTerminal;
volatile std::sig_atomic_t echoIsOff = 0;

void restoreEchoAndEnd(int signal)
{
    if (echoIsOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One line of standard input, without its line end; none at end of input before any byte.
std::optional<std::string> readLine()
{
    std::string line;
    bool readAny = false;
    for (char c; ::read(STDIN_FILENO, &c, 1) == 1;) {
        readAny = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!readAny)
        return std::nullopt;
    return line;
}

} // namespace

std::optional<std::string> readPassword(const std::string& prompt)
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return readLine();
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    auto* previousInterrupt = std::signal(SIGINT, restoreEchoAndEnd);
    auto* previousTerminate = std::signal(SIGTERM, restoreEchoAndEnd);
    echoIsOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    auto password = readLine();
    if (echoIsOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoIsOff = 0;
    std::signal(SIGINT, previousInterrupt);
    std::signal(SIGTERM, previousTerminate);
    return password;
}

} // namespace kelo::shell
