// The kelo program as a user starts it on a display, as a process of its own, and waiting
// for what it does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelo::test {

using namespace std::chrono_literals;

// `kelo ARGUMENTS`, its standard error kept in a file; killed when the test leaves it running.
class Kelo {
public:
    explicit Kelo(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KELO_PROGRAM);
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
    ~Kelo()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove(m_errors);
    }

    int pid() const { return m_pid; }
    void signal(int number) const
    {
        if (m_pid > 0)
            kill(m_pid, number);
    }
    // Reaps the program once it has ended: from then on its PID is no longer ours to signal.
    bool running()
    {
        if (m_pid <= 0)
            return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == 0)
            return true;
        m_pid = -1;
        return false;
    }
    // The exit status once the program has ended within `timeout`, else -1.
    int exitStatus(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (running())
            return -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }
    std::string errors() const
    {
        std::stringstream text;
        text << std::ifstream(m_errors).rdbuf();
        return text.str();
    }

private:
    static inline int counter = 0;
    std::filesystem::path m_errors = std::filesystem::temp_directory_path() / ("kelo-errors-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    pid_t m_pid = -1;
    int m_status = 0;
};

template<typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return condition();
}

} // namespace kelo::test
