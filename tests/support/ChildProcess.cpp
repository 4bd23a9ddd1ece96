#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace kelo::test {
namespace {

struct Pipe {
    Pipe()
    {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end)
    {
        if (ends[end] >= 0)
            ::close(ends[end]);
        ends[end] = -1;
    }
    int ends[2] { -1, -1 };
};

// Reads both outputs until the program has closed them or the time is up; answers whether
// they were closed in time.
bool collect(Pipe& out, Pipe& err, ChildRun& run, pid_t child, const ChildOptions& options)
{
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool watched = !options.whileRunning;
    pollfd fds[] = { { out.ends[0], POLLIN, 0 }, { err.ends[0], POLLIN, 0 } };
    std::string* targets[] = { &run.out, &run.err };
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(n));
                if (i == 1 && options.onErrorOutput)
                    options.onErrorOutput(run.err);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
        if (!watched && run.err.find(options.marker) != std::string::npos) {
            watched = true;
            options.whileRunning(child);
        }
    }
    return true;
}

} // namespace

ChildRun runProgram(const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options)
{
    std::vector<std::string> words { program };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables(options.extraEnvironment);
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.ends[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.ends[1], STDERR_FILENO);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + words.front());
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    // The programs read their input whole before they write anything, and the tests' inputs
    // fit in a pipe, so writing it first cannot wait for the reading below.
    const auto& input = options.input;
    const ssize_t written = input.empty() ? 0 : ::write(in.ends[1], input.data(), input.size());
    in.closeEnd(1);
    ChildRun run;
    const bool ended = collect(out, err, run, child, options) && written == static_cast<ssize_t>(input.size());
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace kelo::test
