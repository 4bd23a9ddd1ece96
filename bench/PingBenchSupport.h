// What the ping benchmark needs besides its figures: the peer's addresses, a wait on the
// main run loop, the reference pingers (iputils' ping, fping) as child processes, the
// responses of the probes getPing answers from, and counts of the process's threads and
// descriptors.
#pragma once

#include "Statistics.h"
#include "device/NativeUtils.h"
#include "platform/net/PingSocket.h"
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
#include <expected>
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

// How many processes spin on the CPU while a figure measures under load (CpuLoad.h).
inline constexpr int busyProcesses = 2;

inline const std::string delayedPeer = dotted(peer::delayedReply.address());
inline const double peerDelayMs = std::chrono::duration<double, std::milli>(peer::delayedReply.delay).count();

inline bool runMainLoopUntil(const std::function<bool()>& finished, double seconds)
{
    return platform::RunLoop::main().runUntil(finished, std::chrono::duration<double>(seconds));
}

// ---- the reference pingers, run as child processes in this namespace ------------------

// A program that times echoes with the kernel's receive stamps, and how its reply lines
// give the round trip: the number right after `marker`, in milliseconds.
struct ReferencePinger {
    const char* name;
    std::vector<std::string> fixedOptions;
    const char* marker;
};

inline const ReferencePinger iputilsPing { "iputils ping", { "ping", "-n" }, "time=" };
// `ADDRESS : [0], 64 bytes, 20.1 ms (20.1 avg, 0% loss)`
inline const ReferencePinger fping { "fping", { "fping" }, "bytes, " };

struct ReferenceRun {
    std::vector<double> rttMs; // one per reply, in the order printed
    int exitStatus = -1;
    std::string command;
};

// Runs `PINGER ARGS ADDRESS` and collects the round trip of every reply line.
inline ReferenceRun runReference(const ReferencePinger& pinger, const std::vector<std::string>& options, const std::string& address)
{
    ReferenceRun run;
    std::vector<std::string> words = pinger.fixedOptions;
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
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0); // fping's summary
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_ping: cannot run %s: %s\n", argv[0], std::strerror(spawned));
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

    const std::string_view marker = pinger.marker;
    std::size_t at = 0;
    while ((at = output.find(marker, at)) != std::string::npos) {
        at += marker.size();
        run.rttMs.push_back(std::strtod(output.c_str() + at, nullptr));
    }
    return run;
}

// ---- the probe getPing answers from ---------------------------------------------------

// The responses of probes (NativeUtils::probe, as getPing and measureLatency send them),
// indexed by call, with the time each first came. The callbacks share the record, so a
// response that comes after the bench gave up is harmless.
class Probes {
public:
    using Result = std::expected<ping::PingResponse, ping::PingError>;

    explicit Probes(std::size_t count)
        : m_state(std::make_shared<State>(count))
    {
    }

    void call(std::size_t index, const std::string& address)
    {
        device::NativeUtils(platform::PingSocket::create).probe(address, [state = m_state, index](Result result) {
            auto now = platform::TimeStamp::now();
            if (state->taken[index].exchange(true)) {
                ++state->extra;
                return;
            }
            state->results[index] = std::move(result);
            state->times[index] = now;
            state->done[index].store(true, std::memory_order_release);
            state->answered.fetch_add(1, std::memory_order_release);
            platform::RunLoop::main().stop();
        });
    }

    std::size_t answered() const { return m_state->answered.load(std::memory_order_acquire); }
    bool all() const { return answered() == m_state->results.size(); }
    // Meaningful for a call that has answered; none for one that has not.
    std::optional<platform::TimeStamp> time(std::size_t i) const
    {
        return m_state->done[i].load(std::memory_order_acquire) ? m_state->times[i] : std::nullopt;
    }
    // The response of a call that answered with one, without an error; none otherwise.
    const ping::PingResponse* reply(std::size_t i) const
    {
        if (!time(i) || !m_state->results[i] || m_state->results[i]->error || !m_state->results[i]->duration)
            return nullptr;
        return &*m_state->results[i];
    }
    int extra() const { return m_state->extra; }

private:
    struct State {
        explicit State(std::size_t count)
            : results(count, std::unexpected(ping::PingError::Case::responseTimeout))
            , times(count)
            , taken(count)
            , done(count)
        {
        }
        std::vector<Result> results;
        std::vector<std::optional<platform::TimeStamp>> times;
        std::vector<std::atomic<bool>> taken, done;
        std::atomic<std::size_t> answered = 0;
        std::atomic<int> extra = 0;
    };
    std::shared_ptr<State> m_state;
};

// One probe alone: its reply's duration in milliseconds and the seconds from the call to
// it, or none when it failed or did not answer within `seconds`.
inline std::optional<std::pair<double, double>> probeOnce(const std::string& address, double seconds = 10)
{
    Probes probes(1);
    auto start = platform::TimeStamp::now();
    probes.call(0, address);
    if (!runMainLoopUntil([&] { return probes.all(); }, seconds) || !probes.reply(0))
        return std::nullopt;
    return std::pair(*probes.reply(0)->duration * 1000, probes.time(0)->timeIntervalSince(start).count());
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
