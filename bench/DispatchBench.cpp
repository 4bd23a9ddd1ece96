// Hop latency and uncontended cost of the dispatch queues and the main run loop, each
// against a plain reference measured in the same run. Figures are per-iteration medians,
// printed as counters in microseconds or nanoseconds, with the ratio to the reference.
#include "platform/dispatch/SerialQueue.h"
#include "platform/runloop/RunLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelo::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the samples by value because nth_element reorders them. An even count gives the upper of
// the two middle samples: of 1, 2, 3, 4 it answers index 2, the 3. There must be at least one
// sample.
double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// The reference hop: a dedicated thread woken through a condition variable.
class ConditionVariableWorker {
public:
    ConditionVariableWorker()
        : m_thread([this] { loop(); })
    {
    }
    ~ConditionVariableWorker()
    {
        {
            // Set under the mutex, so that the worker cannot test the flag, miss the notification
            // and then sleep, which would leave join waiting.
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // Hands `submitted` to the worker and returns when the worker has taken it.
    Clock::time_point hop(Clock::time_point submitted)
    {
        {
            std::lock_guard lock(m_mutex);
            m_submitted = submitted;
            m_pending = true;
        }
        m_wake.notify_one();
        // Returns at once if the worker has already finished, so a fast worker is not missed. The
        // reset below makes the next hop wait for its own start time instead of returning this
        // one.
        m_done.wait(false);
        m_done = false;
        return m_started;
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The predicate covers spurious wake-ups and a hop handed over before the worker
            // waits.
            m_wake.wait(lock, [&] { return m_pending || m_quit; });
            if (m_quit)
                return;
            m_pending = false;
            lock.unlock();
            // Written without the mutex: the store to m_done that follows publishes it, and hop
            // reads it only after seeing that store.
            m_started = Clock::now();
            m_done = true;
            m_done.notify_one();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false, m_quit = false;
    Clock::time_point m_submitted, m_started;
    std::atomic<bool> m_done = false;
    // Declared last, so that the mutex, condition variable and flags are initialised before loop
    // starts using them.
    std::thread m_thread;
};

void asyncHopAgainstConditionVariable(benchmark::State& state)
{
    auto queue = SerialQueue::create("bench.hop");
    ConditionVariableWorker worker;
    std::vector<double> hops, references;
    std::atomic<bool> ran = false;
    Clock::time_point started;
    for (auto _ : state) {
        auto submitted = Clock::now();
        queue->async([&] {
            started = Clock::now();
            ran = true;
            ran.notify_one();
        });
        ran.wait(false);
        ran = false;
        // `started` is a plain variable, written before `ran` is set and read only after `ran` was
        // seen true.
        hops.push_back(microseconds(started - submitted));

        submitted = Clock::now();
        references.push_back(microseconds(worker.hop(submitted) - submitted));
    }
    double hop = median(hops), reference = median(references);
    state.counters["hop_median_us"] = hop;
    state.counters["cv_thread_median_us"] = reference;
    state.counters["ratio"] = hop / reference;
}
BENCHMARK(asyncHopAgainstConditionVariable)->Iterations(20000)->UseRealTime();

void uncontendedSyncAgainstMutex(benchmark::State& state)
{
    auto queue = SerialQueue::create("bench.sync");
    std::mutex mutex;
    long counter = 0;
    // Spreads the cost of two clock reads over 1000 calls. Both loops do the same increment, so
    // the ratio compares the locking around it.
    constexpr int batch = 1000;
    std::vector<double> syncs, locks;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            queue->sync([&] { benchmark::DoNotOptimize(++counter); });
        auto middle = Clock::now();
        for (int i = 0; i < batch; ++i) {
            std::lock_guard lock(mutex);
            benchmark::DoNotOptimize(++counter);
        }
        auto end = Clock::now();
        // From microseconds per batch to nanoseconds per call: a batch of 50 us gives 50 * 1000 /
        // 1000 = 50 ns.
        syncs.push_back(microseconds(middle - start) * 1000 / batch);
        locks.push_back(microseconds(end - middle) * 1000 / batch);
    }
    double sync = median(syncs), lock = median(locks);
    state.counters["sync_median_ns"] = sync;
    state.counters["mutex_median_ns"] = lock;
    state.counters["ratio"] = sync / lock;
}
BENCHMARK(uncontendedSyncAgainstMutex)->Iterations(2000)->UseRealTime();

// A block posted from another thread, until it starts on the main thread.
void postToMainRunLoop(benchmark::State& state)
{
    std::atomic<int> requested = 0;
    std::atomic<bool> quit = false;
    Clock::time_point submitted, started;
    std::thread poster([&] {
        for (int seen = 0;;) {
            // Compares against the last count handled, so a request made before this wait still
            // wakes the thread.
            requested.wait(seen);
            if (quit)
                return;
            seen = requested;
            // Taken after the poster has woken, which keeps its own wake-up out of the figure.
            submitted = Clock::now();
            RunLoop::main().post([&] {
                started = Clock::now();
                // Ends the run() below, so one request is in flight at a time and both time points
                // are settled when read.
                RunLoop::main().stop();
            });
        }
    });
    std::vector<double> hops;
    for (auto _ : state) {
        ++requested;
        requested.notify_one();
        RunLoop::main().run();
        hops.push_back(microseconds(started - submitted));
    }
    quit = true;
    // The count must change too: wait goes back to sleep on an unchanged value, and join would
    // hang. `quit` is set first so that the woken thread sees it.
    ++requested;
    requested.notify_one();
    poster.join();
    state.counters["hop_median_us"] = median(hops);
}
BENCHMARK(postToMainRunLoop)->Iterations(20000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
