/*
 * Starts a program with posix_spawnp over three pipes and gathers its two output streams into one
 * ChildRun. The constructor spawns, then feeds the input. After that every wait is a loop around
 * pump(), which polls both outputs and a pidfd together, runs the callbacks and reaps the program
 * once it has ended. m_pid above zero means not yet reaped, and reap() is the one place that turns
 * the wait status into m_status.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace kelo::test {
namespace {

// Resets the descriptor to -1, so a second call does nothing and cannot close a number that has
// been given out again.
void closeEnd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct Pipe {
    Pipe()
    {
        // Close-on-exec keeps the parent's ends out of the program. If it inherited the write end
        // of its own input, it would never see end of file there.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~Pipe()
    {
        closeEnd(ends[0]);
        closeEnd(ends[1]);
    }
    int ends[2] { -1, -1 };
};

// The pointers borrow from `words`, which must stay unchanged until the spawn. argv and envp both
// need the closing null.
std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> result;
    for (auto& word : words)
        result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline)
{
    // Rounding up turns 0.4 ms left into 1 ms, so the loops do not spin with a zero wait. The
    // floor of 0 matters because poll takes a negative timeout as no limit.
    return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options)
    : m_options(options)
{
    std::vector<std::string> words { program };
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The extra variables come first, so a lookup that stops at the first match finds them before
    // an inherited variable of the same name.
    std::vector<std::string> variables(options.extraEnvironment);
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    auto argv = pointers(words);
    auto envp = pointers(variables);

    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so just these three descriptors stay open in the
    // program.
    posix_spawn_file_actions_adddup2(&actions, in.ends[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.ends[1], STDERR_FILENO);
    const int spawned = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + program);
    }
    m_ended = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (m_ended < 0) {
        // The destructor does not run when a constructor throws, so the program is killed and
        // reaped here.
        signal(SIGKILL);
        reap(0);
        throw std::runtime_error("cannot watch " + program + ": pidfd_open failed");
    }
    // The swap leaves -1 in the pipes, whose destructors then close the other ends. Closing the
    // write end of `in` is what gives the program its end of input.
    std::swap(m_out, out.ends[0]);
    std::swap(m_err, err.ends[0]);

    // The programs read their input whole before they write anything, and the tests' inputs
    // fit in a pipe, so writing it first cannot wait for the reading of the outputs.
    const auto& input = options.input;
    const ssize_t written = input.empty() ? 0 : ::write(in.ends[1], input.data(), input.size());
    m_inputShort = written != static_cast<ssize_t>(input.size());
}

ChildProcess::~ChildProcess()
{
    signal(SIGKILL);
    reap(0);
    closeEnd(m_out);
    closeEnd(m_err);
}

void ChildProcess::signal(int number) const
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

bool ChildProcess::running()
{
    pump(0ms);
    return m_pid > 0;
}

int ChildProcess::exitStatus(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The body runs at least once, so a timeout of 0 still notices a program that has already
    // ended.
    do
        pump(leftUntil(deadline));
    while (m_pid > 0 && std::chrono::steady_clock::now() < deadline);
    return m_pid > 0 ? -1 : m_status;
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pump(0ms);
    // A closed output ends the wait early, since no more text can come.
    while (m_run.out.find(text) == std::string::npos && m_out >= 0 && std::chrono::steady_clock::now() < deadline)
        pump(leftUntil(deadline));
    return m_run.out.find(text) != std::string::npos;
}

ChildRun ChildProcess::finish(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (outputsOpen() && std::chrono::steady_clock::now() < deadline)
        pump(leftUntil(deadline));
    // Killing also covers a program that got just part of its input. Its status is then 137 (128 +
    // 9), unless it had ended before.
    if (outputsOpen() || m_inputShort)
        signal(SIGKILL);
    reap(0);
    m_run.status = m_status;
    return m_run;
}

const std::string& ChildProcess::output()
{
    pump(0ms);
    return m_run.out;
}

const std::string& ChildProcess::errors()
{
    pump(0ms);
    return m_run.err;
}

void ChildProcess::pump(std::chrono::milliseconds timeout)
{
    // poll skips negative descriptors and reports no events for them, so closed outputs and a
    // reaped program need no special case.
    pollfd fds[] = { { m_out, POLLIN, 0 }, { m_err, POLLIN, 0 }, { m_pid > 0 ? m_ended : -1, POLLIN, 0 } };
    if (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0)
        return;
    if (::poll(fds, 3, static_cast<int>(timeout.count())) <= 0)
        return;
    int* ends[] = { &m_out, &m_err };
    std::string* targets[] = { &m_run.out, &m_run.err };
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        // One read of at most 4096 bytes per output and call; the callers loop for the rest. A
        // hang-up also sets revents, and the read then returns 0 and closes our end.
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            targets[i]->append(buffer, static_cast<std::size_t>(n));
            if (i == 1 && m_options.onErrorOutput)
                m_options.onErrorOutput(m_run.err);
        } else if (n == 0 || errno != EINTR) {
            closeEnd(*ends[i]);
        }
    }
    // This runs before the reaping below, so the PID handed over still belongs to our program. The
    // flag is set first, so the callback is not started twice.
    if (!m_watched && m_options.whileRunning && m_run.err.find(m_options.marker) != std::string::npos) {
        m_watched = true;
        m_options.whileRunning(m_pid);
    }
    if (fds[2].revents != 0)
        reap(WNOHANG);
}

void ChildProcess::reap(int options)
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t reaped;
    // With WNOHANG waitpid answers 0 while the program runs, which leaves everything as it was.
    while ((reaped = ::waitpid(m_pid, &status, options)) < 0 && errno == EINTR) { }
    if (reaped != m_pid)
        return;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // From here on signal() does nothing, so a PID the kernel has reused is not hit.
    m_pid = -1;
    closeEnd(m_ended);
}

ChildRun runProgram(const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options)
{
    return ChildProcess(program, arguments, options).finish(options.timeout);
}

} // namespace kelo::test
