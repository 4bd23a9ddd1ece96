// What the ping benchmark needs besides its figures: the peer's addresses, a wait on the
// main run loop, iputils' ping as a child process, getPing answers, and counts
// of the process's threads and descriptors.
#pragma once

#include "Statistics.h"
#include "device/NativeUtils.h"
#include "icmp-peer/Behaviours.h"
#include "ping/Sondar.h"
#include "platform/clock/TimeStamp.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <spawn.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelo::bench {

namespace peer = kelo::test::icmppeer;


inline std::string dotted(const peer::Address& a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

inline const std::string delayedPeer = dotted(peer::delayedReply.address());
inline const double peerDelayMs = std::chrono::duration<double, std::milli>(peer::delayedReply.delay).count();

inline bool runMainLoopUntil(const std::function<bool()>& finished, double seconds)
{
    return platform::RunLoop::main().runUntil(finished, seconds);
}

// ---- iputils' ping, run as a child process in this namespace -------------------------

struct IputilsRun {
    std::vector<double> rttMs; // one per reply, in the order printed
    int exitStatus = -1;
    std::string command;
};

// Runs `ping -n ARGS ADDRESS` and collects the "time=" of every reply line.
inline IputilsRun runIputils(const std::vector<std::string>& options, const std::string& address)
{
    IputilsRun run;
    std::vector<std::string> words { "ping", "-n" };
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(address);
    for (auto& w : words)
        run.command += (run.command.empty() ? "" : " ") + w;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("bench_ping: pipe2");
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int spawned = ::posix_spawnp(&child, "ping", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_ping: cannot run ping: %s\n", std::strerror(spawned));
        ::close(pipeFds[0]);
        return run;
    }
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        output.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::size_t at = 0;
    while ((at = output.find("time=", at)) != std::string::npos) {
        at += 5;
        run.rttMs.push_back(std::strtod(output.c_str() + at, nullptr));
    }
    return run;
}

// ---- getPing -----------------------------------------------------------------------------

// The answers of getPing calls, indexed by call, with the time of each first answer. The
// callbacks share the record, so an answer that comes after the bench gave up is harmless.
class Answers {
public:
    explicit Answers(std::size_t count)
        : m_state(std::make_shared<State>(count))
    {
    }

    void call(device::NativeUtils& utils, std::size_t index, const std::string& address)
    {
        utils.getPing(address, [state = m_state, index](platform::ScriptValue value) {
            auto now = platform::TimeStamp::now();
            if (state->taken[index].exchange(true)) {
                ++state->extra;
                return;
            }
            auto* number = std::get_if<std::int64_t>(&value.value);
            state->values[index] = number ? *number : -2;
            state->times[index] = now;
            state->done[index].store(true, std::memory_order_release);
            state->answered.fetch_add(1, std::memory_order_release);
            platform::RunLoop::main().stop();
        }, [state = m_state](std::string, std::string) { ++state->rejected; });
    }

    std::size_t answered() const { return m_state->answered.load(std::memory_order_acquire); }
    bool all() const { return answered() == m_state->values.size(); }
    // Meaningful for a call that has answered; none for one that has not.
    std::optional<platform::TimeStamp> time(std::size_t i) const
    {
        return m_state->done[i].load(std::memory_order_acquire) ? m_state->times[i] : std::nullopt;
    }
    std::int64_t value(std::size_t i) const { return m_state->values[i]; }
    int extra() const { return m_state->extra; }
    int rejected() const { return m_state->rejected; }

private:
    struct State {
        explicit State(std::size_t count)
            : values(count, -1)
            , times(count)
            , taken(count)
            , done(count)
        {
        }
        std::vector<std::int64_t> values;
        std::vector<std::optional<platform::TimeStamp>> times;
        std::vector<std::atomic<bool>> taken, done;
        std::atomic<std::size_t> answered = 0;
        std::atomic<int> extra = 0, rejected = 0;
    };
    std::shared_ptr<State> m_state;
};

// One getPing call alone: its answer and the seconds from the call to it, or none when it
// did not answer within `seconds`.
inline std::optional<std::pair<std::int64_t, double>> probeOnce(device::NativeUtils& utils, const std::string& address, double seconds = 10)
{
    Answers answers(1);
    auto start = platform::TimeStamp::now();
    answers.call(utils, 0, address);
    if (!runMainLoopUntil([&] { return answers.all(); }, seconds))
        return std::nullopt;
    return std::pair(answers.value(0), answers.time(0)->timeIntervalSince(start));
}

// ---- the process, from /proc -----------------------------------------------------------

inline int threadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:"))
            return std::atoi(line.c_str() + 8);
    return -1;
}

// Open file descriptors (the directory's own descriptor, open while counting, included) and
// how many of them are sockets.
struct Descriptors {
    int open = 0;
    int sockets = 0;
};

inline Descriptors descriptors(bool withSockets = true)
{
    Descriptors d;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        ++d.open;
        if (withSockets) {
            auto target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target.native().starts_with("socket:"))
                ++d.sockets;
        }
    }
    return d;
}

} // namespace kelo::bench
