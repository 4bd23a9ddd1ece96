// The ping benchmark's burst figure (see PingBench.cpp): a thousand probes at once under load,
// each duration against the time the peer held its request.
#include "CpuLoad.h"
#include "PeerRecord.h"
#include "PingBenchSupport.h"

using namespace kelo;
using namespace kelo::bench;

namespace {

struct Burst {
    std::size_t answered = 0, matched = 0, correct = 0;
    std::vector<double> deviationsMs; // duration - the peer's hold, per matched answer
    std::vector<double> heldMs; // the peer's hold, per matched answer
    double wallMs = 0, callsMs = 0;
    int threadsBefore = 0, peakThreads = 0;
    Descriptors before, after;
    int peakDescriptors = 0;
    std::optional<double> settledMs; // after the last answer, until the descriptors were back
    int extra = 0;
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

// `count` probes to the 20 ms peer, made by `makeCalls`, then the main loop runs until all
// have answered and every socket is closed again.
Burst burstOf(std::size_t count, const CallMaker& makeCalls)
{
    Burst result;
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

    Probes probes(count);
    std::atomic<bool> called = false;
    std::atomic<double> callsSeconds = 0;
    auto start = platform::TimeStamp::now();
    std::function<void(std::size_t)> call = [&](std::size_t i) { probes.call(i, delayedPeer); };
    std::function<void()> done = [&] {
        callsSeconds = platform::TimeStamp::now().timeIntervalSince(start).count();
        called = true;
    };
    makeCalls(call, done);
    runMainLoopUntil([&] { return probes.all() && called; }, 20);
    runMainLoopUntil([&] { return called.load(); }, 60); // queued calls use what lives here
    result.callsMs = callsSeconds * 1000;

    // The peer records a reply right after writing it; ours all came, so theirs are written.
    const auto held = PeerRecord::heldFor(dotted(peer::testbedAddress));
    platform::TimeStamp lastAnswer = start;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto time = probes.time(i); time && *time > lastAnswer)
            lastAnswer = *time;
        const auto* reply = probes.reply(i);
        if (!reply)
            continue;
        const auto record = held.find({ reply->identifier, unsigned(reply->sequenceNumber & 0xFFFF) });
        if (record == held.end())
            continue;
        ++result.matched;
        result.heldMs.push_back(record->second * 1000);
        result.deviationsMs.push_back((*reply->duration - record->second) * 1000);
        result.correct += std::abs(result.deviationsMs.back()) <= 1.0;
    }
    result.answered = probes.answered();
    result.wallMs = std::chrono::duration<double, std::milli>(lastAnswer.timeIntervalSince(start)).count();

    // Let the pingers finish and close their sockets (the main loop keeps running for them).
    auto back = [&] {
        auto now = descriptors();
        return now.open <= result.before.open && now.sockets <= result.before.sockets;
    };
    if (runMainLoopUntil(back, 5))
        result.settledMs = std::chrono::duration<double, std::milli>(platform::TimeStamp::now().timeIntervalSince(lastAnswer)).count();
    sampling = false;
    sampler.join();
    result.after = descriptors();
    result.peakThreads = peakThreads;
    result.peakDescriptors = peakDescriptors;
    result.extra = probes.extra();
    return result;
}

void report(const char* how, const Burst& b, std::size_t count, double oneProbeMs, double budgetMs, std::size_t poolThreads)
{
    std::printf("   %s\n", how);
    std::printf("     answers %zu of %zu, matched to the peer's record %zu: within 1 ms of the peer's hold %zu (%.1f%%)\n",
        b.answered, count, b.matched, b.correct, 100.0 * double(b.correct) / double(count));
    std::printf("     duration - peer's hold: median %+.3f ms, p90 %+.3f ms, max %+.3f ms; the peer's hold (ref.): median %.3f ms, "
                "p90 %.3f ms, max %.3f ms\n", median(b.deviationsMs), quantile(b.deviationsMs, 0.9), quantile(b.deviationsMs, 1.0),
        median(b.heldMs), quantile(b.heldMs, 0.9), quantile(b.heldMs, 1.0));
    if (b.extra)
        std::printf("     extra answers: %d\n", b.extra);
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
    std::printf("     targets: each within 1 ms of its true round trip -- %s; wall <= 2 x one probe + 100 ms = %.1f ms -- %s; "
                "threads bounded (peak <= before + 2) -- %s; descriptors after = before -- %s\n",
        verdict(b.correct == count), budgetMs, verdict(b.wallMs <= budgetMs), verdict(b.peakThreads <= b.threadsBefore + 2),
        verdict(b.after.open == b.before.open && b.after.sockets == b.before.sockets));
}

} // namespace

bool burst()
{
    constexpr std::size_t count = 1000, alone = 10;
    std::printf("-- burst: %zu probes to %s (replies after %.0f ms), all called at once, under load (%d busy processes), "
                "each duration against the time the peer held its request; beside one probe alone (median of %zu, call "
                "to answer)\n", count, delayedPeer.c_str(), peerDelayMs, busyProcesses, alone);
    if (!PeerRecord::path()) {
        std::printf("   no record of the peer's (run the test bed with --record-replies); no figure\n");
        return false;
    }
    std::fflush(stdout);
    CpuLoad load(busyProcesses);

    std::vector<double> aloneMs;
    for (std::size_t i = 0; i < alone; ++i)
        if (auto answer = probeOnce(delayedPeer))
            aloneMs.push_back(answer->second * 1000);
    const double oneProbeMs = median(aloneMs);
    const double budgetMs = 2 * oneProbeMs + 100;
    const auto poolThreads = platform::ThreadPool::shared().threadCount();

    // The main thread makes every call, then runs the main loop. Replies are read on the
    // main thread, so those that come while it is still calling wait for it.
    auto fromMain = burstOf(count, [&](auto& call, auto& done) {
        for (std::size_t i = 0; i < count; ++i)
            call(i);
        done();
    });
    // As the runtime calls a module: each call a block on the module's serial method queue,
    // all queued at once, while the main loop runs.
    auto methodQueue = platform::SerialQueue::create("bench.NativeUtils.methodQueue");
    auto fromQueue = burstOf(count, [&](auto& call, auto& done) {
        for (std::size_t i = 0; i < count; ++i)
            methodQueue->async([&call, &done, i, count] {
                call(i);
                if (i + 1 == count)
                    done();
            });
    });
    report("called from the main thread, then the main loop runs:", fromMain, count, oneProbeMs, budgetMs, poolThreads);
    report("called from a serial method queue while the main loop runs (as the runtime calls getPing):", fromQueue, count,
        oneProbeMs, budgetMs, poolThreads);
    return true;
}
