// The latency probe (NativeUtils::getPing) and its echo engine (Sondar) against the test
// peer of the ICMP test bed, each beside iputils' `ping` on the same address in the same
// run. Runs only inside tests/fixtures/icmp-testbed (scripts/bench starts it there), where
// ICMP echo sockets are allowed and every address is in the test bed's namespace.
//
// Figures, each with its reference, the ratio and the target (the reference and the
// measured side alternate in rounds, so that both see the same state of the machine):
//   agreement  200 getPing probes to the 20 ms peer, one after another (after 3 not counted),
//              beside `ping -i 0.05` to the same peer: the share of getPing answers (whole
//              milliseconds, truncated) within 1 ms of iputils' median RTT, next to the share
//              of iputils' own RTTs within 1 ms of that median.
//   overhead   Sondar's durations for 200 echoes to an address the kernel answers (the test
//              bed's own 198.18.0.1, and 127.0.0.1), median, minus iputils' median round
//              trip to the same address (iputils times replies with kernel time stamps). A
//              plain blocking ICMP socket timed in user space is shown too.
//   burst      1,000 getPing probes to the 20 ms peer, all called at once, then the main
//              loop runs until all have answered: answers within 20 ± 1 ms, wall time beside
//              the median time of one probe alone, the process's peak thread count beside the
//              dispatch pool's size, and open file descriptors after the run beside before.
//              Twice: called from the main thread before the loop runs, and called from a
//              serial queue while it runs, the way the runtime calls a module's method.
//
//   bench_ping [--benchmark_filter=REGEX]   runs the figures whose name matches REGEX;
//                                           other --benchmark_* options are ignored.



#include "PingBenchSupport.h"

using namespace kelo;

using namespace kelo::bench;

namespace {

// ---- the figures -----------------------------------------------------------------------

// 1. Sequential getPing answers against iputils' RTTs to the same peer.
bool agreement()
{
    constexpr int rounds = 4, perRound = 50, probes = rounds * perRound, warmUps = 3;
    std::printf("-- agreement: %d getPing probes to %s (replies after %.0f ms), one after another, beside iputils "
                "ping -i 0.05 to the same peer; %d rounds of %d from each, alternating\n", probes, delayedPeer.c_str(),
        peerDelayMs, rounds, perRound);
    std::fflush(stdout);

    device::NativeUtils utils;
    for (int i = 0; i < warmUps; ++i)
        probeOnce(utils, delayedPeer);
    std::vector<std::int64_t> answers;
    std::vector<double> iputilsMs;
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        auto iputils = runIputils({ "-c", std::to_string(perRound), "-i", "0.05", "-w", "20" }, delayedPeer);
        if (iputils.rttMs.empty()) {
            std::printf("   iputils (%s) gave no round trips (exit status %d); no figure\n", iputils.command.c_str(), iputils.exitStatus);
            return false;
        }
        iputilsMs.insert(iputilsMs.end(), iputils.rttMs.begin(), iputils.rttMs.end());
        for (int i = 0; i < perRound; ++i) {
            if (auto answer = probeOnce(utils, delayedPeer))
                answers.push_back(answer->first);
            else
                ++lost;
        }
    }

    double reference = median(iputilsMs);
    auto within = [&](double ms) { return std::abs(ms - reference) <= 1.0; };
    auto getPingWithin = std::ranges::count_if(answers, [&](std::int64_t a) { return within(double(a)); });
    auto iputilsWithin = std::ranges::count_if(iputilsMs, within);
    double share = 100.0 * double(getPingWithin) / probes; // a missing answer counts as outside
    double referenceShare = 100.0 * double(iputilsWithin) / double(iputilsMs.size());

    std::map<std::int64_t, int> histogram;
    for (auto a : answers)
        ++histogram[a];
    std::string spread;
    for (auto [ms, count] : histogram) {
        char entry[48];
        std::snprintf(entry, sizeof entry, " %lld ms ×%d", static_cast<long long>(ms), count);
        spread += entry;
    }
    std::vector<double> answersMs(answers.begin(), answers.end());

    std::printf("   %-34s %8s %8s %8s %14s\n", "", "replies", "median", "p90", "within 1 ms");
    std::printf("   %-34s %8zu %8.0f %8.0f %13.1f%%\n", "getPing (whole ms, truncated)", answers.size(),
        median(answersMs), quantile(answersMs, 0.9), share);
    std::printf("   %-34s %8zu %8.2f %8.2f %13.1f%%\n", "iputils ping (ref.)", iputilsMs.size(), reference,
        quantile(iputilsMs, 0.9), referenceShare);
    std::printf("   ratio of shares (getPing / iputils): %.3f\n", share / referenceShare);
    std::printf("   getPing answers:%s%s\n", spread.c_str(), lost ? (" and " + std::to_string(lost) + " never answered").c_str() : "");
    std::printf("   paired with: each getPing answer against iputils' median RTT (%.2f ms); |answer - median| <= 1 ms\n", reference);
    std::printf("   target: share >= 99%% -- %s\n", verdict(share >= 99.0));
    return true;
}

// 2. Sondar's own time per echo, beyond the kernel's round trip.

// Sondar's durations (µs) of `echoes` echoes to `address`, one after another; fewer when
// some failed (counted in `failures`).
std::vector<double> sondarDurations(const std::string& address, int echoes, double interval, int& failures)
{
    auto created = ping::Sondar::createWithIPv4Address(address, ping::PingConfiguration(interval, 1.0), platform::DispatchQueue::global());
    if (!created) {
        std::printf("   %s: no pinger: %s\n", address.c_str(), created.error().description().c_str());
        failures += echoes;
        return {};
    }
    struct Collected {
        std::mutex mutex;
        std::vector<double> durationsUs;
        int failures = 0;
        std::atomic<int> results = 0;
    };
    auto collected = std::make_shared<Collected>();
    auto pinger = *created;
    pinger->observer = [collected](const ping::PingResponse& response) {
        {
            std::lock_guard lock(collected->mutex);
            if (response.error || !response.duration)
                ++collected->failures;
            else
                collected->durationsUs.push_back(*response.duration * 1e6);
        }
        ++collected->results;
        platform::RunLoop::main().stop();
    };
    pinger->targetCount = echoes;
    if (auto error = pinger->beginCycle()) {
        std::printf("   %s: the cycle did not start: %s\n", address.c_str(), error->description().c_str());
        failures += echoes;
        return {};
    }
    runMainLoopUntil([&] { return collected->results >= echoes; }, 30);
    pinger->shutDown(true); // already done after its target, unless it was late
    std::lock_guard lock(collected->mutex);
    failures += collected->failures + (echoes - int(collected->durationsUs.size()) - collected->failures);
    return collected->durationsUs;
}

// User-space round trips (µs) of `echoes` echoes on one plain blocking ICMP datagram socket,
// `interval` seconds apart: from before sendto to after recv. The kernel fills in the
// identifier and the checksum. Answers fewer when some went unanswered for a second.
std::vector<double> plainSocketRoundTrips(const std::string& address, int echoes, double interval)
{
    std::vector<double> roundTripsUs;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return roundTripsUs;
    timeval second { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    for (int i = 0; i < echoes; ++i) {
        std::uint8_t request[24] = { 8, 0, 0, 0, 0, 0, std::uint8_t(i >> 8), std::uint8_t(i) };
        std::uint8_t reply[1500];
        auto start = std::chrono::steady_clock::now();
        if (::sendto(fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            continue;
        for (;;) { // the reply to this request, skipping any late one
            auto n = ::recv(fd, reply, sizeof reply, 0);
            if (n < 0)
                break;
            if (n >= 8 && reply[0] == 0 && reply[6] == request[6] && reply[7] == request[7]) {
                roundTripsUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    }
    ::close(fd);
    return roundTripsUs;
}

bool overhead()
{
    constexpr int rounds = 4, perRound = 50;
    constexpr int echoes = rounds * perRound;
    std::printf("-- overhead: Sondar's duration for %d echoes to an address the kernel answers, beside iputils ping "
                "(kernel time stamps) to the same address; %d rounds of %d echoes from each, alternating, 10 ms apart. "
                "Also shown: a plain blocking ICMP socket, user-space time\n", echoes, rounds, perRound);
    std::printf("   %-12s %-30s %10s %10s %8s\n", "address", "", "median µs", "p90 µs", "replies");
    std::fflush(stdout);
    bool met = true;
    for (const std::string& address : { dotted(peer::testbedAddress), std::string("127.0.0.1") }) {
        std::vector<double> sondarUs, iputilsUs, plainUs;
        int failures = 0;
        for (int round = 0; round < rounds; ++round) {
            auto durations = sondarDurations(address, perRound, 0.01, failures);
            sondarUs.insert(sondarUs.end(), durations.begin(), durations.end());
            auto iputils = runIputils({ "-c", std::to_string(perRound), "-i", "0.01", "-w", "10" }, address);
            for (double ms : iputils.rttMs)
                iputilsUs.push_back(ms * 1000);
            auto plain = plainSocketRoundTrips(address, perRound, 0.01);
            plainUs.insert(plainUs.end(), plain.begin(), plain.end());
        }
        double sondar = median(sondarUs), reference = median(iputilsUs), plain = median(plainUs);
        double extra = sondar - reference;
        met = met && extra <= 100.0 && failures == 0;
        auto row = [&](const char* address, const char* what, const std::vector<double>& samples) {
            std::printf("   %-12s %-30s %10.1f %10.1f %8zu\n", address, what, median(samples), quantile(samples, 0.9), samples.size());
        };
        row(address.c_str(), "Sondar duration", sondarUs);
        row("", "iputils ping (ref.)", iputilsUs);
        row("", "plain socket, user space", plainUs);
        std::printf("   %-12s overhead (Sondar - iputils) %.1f µs, ratio %.2f; Sondar - plain socket %.1f µs%s\n", "", extra,
            sondar / reference, sondar - plain, failures ? (", Sondar failures: " + std::to_string(failures)).c_str() : "");
    }
    std::printf("   target: overhead (median) <= 100 µs at each address -- %s\n", verdict(met));
    return true;
}

// 3. A thousand getPing probes at once.

struct Burst {
    std::size_t answered = 0, correct = 0, failed = 0;
    double medianMs = 0, maxMs = 0, wallMs = 0, callsMs = 0;
    int threadsBefore = 0, peakThreads = 0;
    Descriptors before, after;
    int peakDescriptors = 0;
    std::optional<double> settledMs; // after the last answer, until the descriptors were back
    int extra = 0, rejected = 0;
};

// Descriptors once the count has held for 100 ms (at most 5 s).
Descriptors steadyDescriptors()
{
    Descriptors last = descriptors();
    for (int waited = 0, steadyFor = 0; waited < 5000 && steadyFor < 100; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto now = descriptors();
        steadyFor = now.open == last.open && now.sockets == last.sockets ? steadyFor + 5 : 0;
        last = now;
    }
    return last;
}

// What makes the calls: given `call(i)`, it makes calls 0 to probes - 1 (now or queued)
// and `done()` after the last one.
using CallMaker = std::function<void(const std::function<void(std::size_t)>& call, const std::function<void()>& done)>;

// `probes` getPing calls to the 20 ms peer, made by `makeCalls`, then the main loop runs until
// all have answered and every socket is closed again.
Burst burstOf(std::size_t probes, const CallMaker& makeCalls)
{
    Burst result;
    device::NativeUtils utils;
    result.before = steadyDescriptors();
    result.threadsBefore = threadCount();

    // The sampler counts itself among the threads; it is taken off the peak.
    std::atomic<bool> sampling = true;
    std::atomic<int> peakThreads = 0, peakDescriptors = 0;
    std::thread sampler([&] {
        while (sampling) {
            peakThreads = std::max(peakThreads.load(), threadCount() - 1);
            peakDescriptors = std::max(peakDescriptors.load(), descriptors(false).open);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    Answers answers(probes);
    std::atomic<bool> called = false;
    std::atomic<double> callsSeconds = 0;
    auto start = platform::TimeStamp::now();
    std::function<void(std::size_t)> call = [&](std::size_t i) { answers.call(utils, i, delayedPeer); };
    std::function<void()> done = [&] {
        callsSeconds = platform::TimeStamp::now().timeIntervalSince(start);
        called = true;
    };
    makeCalls(call, done);
    runMainLoopUntil([&] { return answers.all() && called; }, 20);
    runMainLoopUntil([&] { return called.load(); }, 60); // queued calls use what lives here
    result.callsMs = callsSeconds * 1000;

    platform::TimeStamp lastAnswer = start;
    std::vector<double> valuesMs;
    for (std::size_t i = 0; i < probes; ++i) {
        auto time = answers.time(i);
        if (!time)
            continue;
        if (time->timeIntervalSince(lastAnswer) > 0)
            lastAnswer = *time;
        auto value = answers.value(i);
        valuesMs.push_back(double(value));
        result.correct += std::abs(double(value) - peerDelayMs) <= 1.0;
        result.failed += value == 1000;
    }
    result.answered = answers.answered();
    result.wallMs = lastAnswer.timeIntervalSince(start) * 1000;
    result.medianMs = median(valuesMs);
    result.maxMs = quantile(valuesMs, 1.0);

    // Let the pingers finish and close their sockets (the main loop keeps running for them).
    auto back = [&] {
        auto now = descriptors();
        return now.open <= result.before.open && now.sockets <= result.before.sockets;
    };
    if (runMainLoopUntil(back, 5))
        result.settledMs = platform::TimeStamp::now().timeIntervalSince(lastAnswer) * 1000;
    sampling = false;
    sampler.join();
    result.after = descriptors();
    result.peakThreads = peakThreads;
    result.peakDescriptors = peakDescriptors;
    result.extra = answers.extra();
    result.rejected = answers.rejected();
    return result;
}

bool burst()
{
    constexpr std::size_t probes = 1000, alone = 10;
    std::printf("-- burst: %zu getPing probes to %s (replies after %.0f ms), all called at once, beside one probe "
                "alone (median of %zu, call to answer)\n", probes, delayedPeer.c_str(), peerDelayMs, alone);
    std::fflush(stdout);

    std::vector<double> aloneMs;
    {
        device::NativeUtils utils;
        for (std::size_t i = 0; i < alone; ++i)
            if (auto answer = probeOnce(utils, delayedPeer))
                aloneMs.push_back(answer->second * 1000);
    }
    double oneProbeMs = median(aloneMs);
    double budgetMs = 2 * oneProbeMs + 100;
    auto poolThreads = platform::ThreadPool::shared().threadCount();

    // The main thread makes every call, then runs the main loop. Replies are read on the
    // main thread, so those that come while it is still calling wait for it.
    auto fromMain = burstOf(probes, [&](auto& call, auto& done) {
        for (std::size_t i = 0; i < probes; ++i)
            call(i);
        done();
    });
    // As the runtime calls a module: each call a block on the module's serial method queue,
    // all queued at once, while the main loop runs.
    auto methodQueue = platform::SerialQueue::create("bench.NativeUtils.methodQueue");
    auto fromQueue = burstOf(probes, [&](auto& call, auto& done) {
        for (std::size_t i = 0; i < probes; ++i)
            methodQueue->async([&call, &done, i, probes] {
                call(i);
                if (i + 1 == probes)
                    done();
            });
    });

    auto report = [&](const char* how, const Burst& b) {
        std::printf("   %s\n", how);
        std::printf("     answers %zu of %zu: correct (%.0f ± 1 ms) %zu, not %zu (1000, failed: %zu); median %.0f ms, max %.0f ms\n",
            b.answered, probes, peerDelayMs, b.correct, b.answered - b.correct + (probes - b.answered), b.failed,
            b.medianMs, b.maxMs);
        if (b.extra || b.rejected)
            std::printf("     extra answers: %d, rejections: %d\n", b.extra, b.rejected);
        std::printf("     wall (first call to last answer) %.1f ms, of which making the calls %.1f ms; one probe alone (ref.) %.1f ms; "
                    "ratio %.2f\n", b.wallMs, b.callsMs, oneProbeMs, b.wallMs / oneProbeMs);
        std::printf("     threads: before %d, peak %d (the sampler not counted); dispatch pool (ref.) %zu; peak / (pool + main) %.2f\n",
            b.threadsBefore, b.peakThreads, poolThreads, double(b.peakThreads) / double(poolThreads + 1));
        std::printf("     descriptors: before %d (sockets %d), peak %d, after %d (sockets %d), ", b.before.open,
            b.before.sockets, b.peakDescriptors, b.after.open, b.after.sockets);
        if (b.settledMs)
            std::printf("back %.0f ms after the last answer\n", *b.settledMs);
        else
            std::printf("not back within 5 s\n");
        std::printf("     targets: all correct -- %s; wall <= 2 x one probe + 100 ms = %.1f ms -- %s; threads bounded "
                    "(peak <= before + 2) -- %s; descriptors after = before -- %s\n",
            verdict(b.correct == probes), budgetMs, verdict(b.wallMs <= budgetMs),
            verdict(b.peakThreads <= b.threadsBefore + 2),
            verdict(b.after.open == b.before.open && b.after.sockets == b.before.sockets));
    };
    report("called from the main thread, then the main loop runs:", fromMain);
    report("called from a serial method queue while the main loop runs (as the runtime calls getPing):", fromQueue);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::regex> filter;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--benchmark_filter="))
            filter.emplace(std::string(argument.substr(19)));
        else if (!argument.starts_with("--benchmark_")) {
            std::fprintf(stderr, "usage: bench_ping [--benchmark_filter=REGEX]\n");
            return 2;
        }
    }
    if (!std::getenv("KELO_ICMP_TESTBED")) {
        std::fprintf(stderr, "bench_ping: run this under tests/fixtures/icmp-testbed (build/tests/fixtures/icmp-testbed)\n");
        return 1;
    }
    ::setenv("LC_ALL", "C", 1); // iputils prints its times with a decimal point

    std::pair<const char*, bool (*)()> figures[] = { { "agreement", agreement }, { "overhead", overhead }, { "burst", burst } };
    bool ok = true;
    auto start = platform::TimeStamp::now();
    for (auto [name, figure] : figures) {
        if (filter && !std::regex_search(name, *filter))
            continue;
        ok = figure() && ok;
        std::fflush(stdout);
    }
    std::printf("(bench_ping ran %.1f s)\n", platform::TimeStamp::now().timeIntervalSince(start));
    return ok ? 0 : 1;
}
