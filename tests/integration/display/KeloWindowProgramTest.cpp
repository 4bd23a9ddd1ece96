// The kelo program as a user starts it on a display: its window's life and its failures.
#include "X11Client.h"

#include "../../unit/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared outside the namespaces so that it names the C library's variable. The child gets this
// environment, and with it the display to open its window on.
extern char** environ;

namespace kelo::test {
namespace {

using namespace std::chrono_literals;

// `kelo ARGUMENTS`, its standard error kept in a file; killed when the test leaves it running.
class Kelo {
public:
    explicit Kelo(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KELO_PROGRAM);
        // The pointers lead into the strings of arguments, so they are taken only after the
        // insert, which may move those strings. The list must end in a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(posix_spawn(&m_pid, KELO_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGKILL cannot be caught, so the wait that follows ends, and it leaves no zombie behind.
    // Nothing is killed once exitStatus has set m_pid to -1.
    ~Kelo()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove(m_errors);
    }

    int pid() const { return m_pid; }
    // Call this only before exitStatus has returned a status: after that m_pid is -1, which kill
    // takes to mean every process it may signal.
    void signal(int number) const { kill(m_pid, number); }
    bool running()
    {
        // With WNOHANG, 0 means the child still runs. The first call after its end collects it and
        // fills m_status; later calls fail and leave m_status alone, so exitStatus can ask
        // repeatedly and still read it.
        return m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == 0;
    }
    // The exit status once the program has ended within `timeout`, else -1.
    int exitStatus(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (running())
            return -1;
        m_pid = -1;
        // A death by signal is reported the shell's way: SIGTERM, 15, gives 143.
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }
    std::string errors() const
    {
        std::stringstream text;
        text << std::ifstream(m_errors).rdbuf();
        return text.str();
    }

private:
    // The pid is the test process's own, so two Kelo objects alive at once would share this file;
    // the tests keep one at a time.
    std::filesystem::path m_errors = std::filesystem::temp_directory_path() / ("kelo-errors-" + std::to_string(getpid()));
    pid_t m_pid = -1;
    int m_status = 0;
};

template<typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Asked once more after the loop, so a condition that came true during the last sleep counts.
    // It must bear being called again after it has held.
    return condition();
}

TEST(KeloWindowProgram, ClosingTheWindowLeavesItRunningUntilSigterm)
{
    X11Client x;
    Kelo kelo({});
    std::optional<XWindowId> window;
    ASSERT_TRUE(eventually([&] { return bool(window = x.mappedWindowOf(kelo.pid())); })) << "no window came up\n" << kelo.errors();

    x.requestClose(*window);
    EXPECT_TRUE(eventually([&] { return !x.geometry(*window).mapped; })) << "the window stayed on screen";
    // Gives a program that wrongly ends with its window the time to do so, as running() does not
    // wait.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(kelo.running()) << "closing the window ended the program\n" << kelo.errors();

    kelo.signal(SIGTERM);
    // 0 rather than 143 shows that the program handled the signal and ended by itself.
    EXPECT_EQ(kelo.exitStatus(), 0) << kelo.errors();
}

TEST(KeloWindowProgram, QuitsOnItsShortcut)
{
    X11Client x;
    Kelo kelo({});
    std::optional<XWindowId> window;
    ASSERT_TRUE(eventually([&] { return bool(window = x.mappedWindowOf(kelo.pid())); })) << kelo.errors();
    std::this_thread::sleep_for(300ms); // the first frame drawn, the window ready for keys
    // A status other than 0 means that xdotool itself failed, which tells a missing tool apart
    // from a shortcut that did nothing.
    EXPECT_EQ(std::system(("xdotool mousemove --window " + std::to_string(*window) + " 20 60 key ctrl+q").c_str()), 0);
    EXPECT_EQ(kelo.exitStatus(), 0) << kelo.errors();
}

TEST(KeloWindowProgram, StopsWithTheRuntimesMessageWithoutItsBundle)
{
    TemporaryDirectory resources;
    // With the interface file in place, the folder lacks only the bundle that the first case's
    // message names.
    std::filesystem::copy_file(std::filesystem::path(KELO_RESOURCES_DIR) / "MainInterface.ini", resources.path() / "MainInterface.ini");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--resources", resources.path().string()}, "kelo: there is no bundle to run: main.jsbundle is missing from the application's resources"},
        {{"--bundle", "/nonexistent/main.jsbundle"}, "kelo: cannot read the bundle /nonexistent/main.jsbundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        Kelo kelo(c.arguments);
        // Waiting for the end first also means that the error file is complete when it is searched
        // below.
        EXPECT_EQ(kelo.exitStatus(), 1);
        EXPECT_NE(kelo.errors().find(c.message), std::string::npos) << kelo.errors();
    }
}

} // namespace
} // namespace kelo::test
