// The kelo program as a user starts it: real process, real runtime, real modules.
#include "support/RuntimeHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

class Program {
public:
    explicit Program(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KELO_PROGRAM);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int outPipe[2], errPipe[2];
        EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        EXPECT_EQ(posix_spawn(&m_pid, KELO_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        m_out = outPipe[0];
        m_err = errPipe[0];
    }
    ~Program()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }

    void signal(int number) { kill(m_pid, number); }

    // Waits for the process to end (killing it after `seconds`) and collects its output.
    Outcome finish(double seconds = 20)
    {
        Outcome outcome;
        std::thread errReader([&] { outcome.err = readAll(m_err); });
        std::thread killer([pid = m_pid, seconds, this] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!m_done && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!m_done)
                kill(pid, SIGKILL);
        });
        outcome.out = readAll(m_out);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_done = true;
        killer.join();
        errReader.join();
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return outcome;
    }

    // Reads standard output until it contains `text`, or the time is up.
    bool waitForOutput(const std::string& text, double seconds = 10)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        while (m_seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n > 0)
                m_seen.append(buffer, std::size_t(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fcntl(m_out, F_SETFL, 0);
        return m_seen.find(text) != std::string::npos;
    }
    const std::string& seen() const { return m_seen; }

private:
    static std::string readAll(int fd)
    {
        std::string all;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            all.append(buffer, std::size_t(n));
        return all;
    }

    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    std::atomic<bool> m_done = false;
    std::string m_seen;
};

std::string lastLine(const std::string& text)
{
    auto end = text.ends_with('\n') ? text.size() - 1 : text.size();
    auto start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

TEST(KeloProgram, EvalPrintsTheValueAsJsonOnTheLastLine)
{
    struct Case {
        const char* expression;
        int status;
        const char* lastLine; // of standard output; for failures, a part of standard error
    };
    const Case cases[] = {
        { "1 + 1", 0, "2" },
        { "await Kelo.modules.NativeUtils.getDeviceID().then(id => typeof id === 'string' && id.length > 0)", 0, "true" },
        { "Object.keys(Kelo.modules.NativeUtils)", 0, R"(["getDeviceID","getDeviceName","getPing","measureLatency","showNotification"])" },
        // Without a window there is no desktop to tell.
        { "await Kelo.modules.NativeUtils.showNotification('Kelo', 'a test')", 0, "false" },
        { "({ a: [1, 'b', null] })", 0, R"({"a":[1,"b",null]})" },
        { "undefined", 0, "undefined" },
        { "nothing.here", 1, "ReferenceError: Can't find variable: nothing" },
        { "await Promise.reject(new Error('no way'))", 1, "Error: no way" },
    };
    for (const auto& c : cases) {
        auto outcome = Program({ "--eval", c.expression }).finish();
        EXPECT_EQ(outcome.status, c.status) << c.expression << "\n" << outcome.err;
        if (c.status == 0)
            EXPECT_EQ(lastLine(outcome.out), c.lastLine) << c.expression;
        else
            EXPECT_NE(outcome.err.find(c.lastLine), std::string::npos) << c.expression << "\n" << outcome.err;
    }
}

TEST(KeloProgram, RunsTheBundleHeadlessAndEndsCleanlyOnInterrupt)
{
    kelo::test::BundleFile bundle(R"(const { h, useState } = Kelo;
        Kelo.registerComponent('kelodesktop', () => () => {
            const [id, setId] = useState('…');
            useState(() => Kelo.modules.NativeUtils.getDeviceID().then(() => setId('known')));
            return h('View', null, h('Text', { text: `id ${id}` }), h('Button', { title: 'Quit' }));
        });
    )");
    Program kelo({ "--bundle", bundle.path().string() });
    EXPECT_TRUE(kelo.waitForOutput("Text: id known\n")) << kelo.seen();
    EXPECT_NE(kelo.seen().find("── kelodesktop ──\nView\n  Text: id …\n  Button: [Quit]\n"), std::string::npos) << kelo.seen();
    kelo.signal(SIGINT);
    auto outcome = kelo.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(KeloProgram, FailsClearlyWithoutItsBundleOrOnABadOption)
{
    auto missing = Program({ "--bundle", "/nonexistent/kelo.jsbundle" }).finish();
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("kelo: cannot read the bundle /nonexistent/kelo.jsbundle"), std::string::npos) << missing.err;

    auto bad = Program({ "--frobnicate" }).finish();
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("Usage: kelo"), std::string::npos) << bad.err;

    auto help = Program({ "--help" }).finish();
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--eval EXPRESSION"), std::string::npos);
}

TEST(KeloProgram, TellsTheProjectsVersion)
{
    auto version = Program({ "--version" }).finish();
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelo " KELO_PROJECT_VERSION "\n");
}
