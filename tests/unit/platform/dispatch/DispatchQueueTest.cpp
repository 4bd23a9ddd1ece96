/*
 * Exercises serial and global dispatch queues with real threads: order, mutual exclusion, delays,
 * deadlock detection, thread use and lifetime of blocks and queues. Results come back through
 * promises, and tests wait for them with a time limit so that lost work fails instead of hanging.
 * Plain variables shared with blocks are touched only on one serial queue, which is what makes
 * them need no lock; where blocks run at the same time, atomics are used.
 */
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

using namespace kelo::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Waits for a future the test needs, failing instead of hanging when it never comes.
template<typename T>
T await(std::future<T>& future, std::chrono::seconds limit = 10s)
{
    // The exception ends the test that waits, and gtest reports it as a failure.
    if (future.wait_for(limit) != std::future_status::ready)
        throw std::runtime_error("timed out waiting for queued work");
    return future.get();
}

std::size_t threadsInProcess()
{
    // Linux keeps one entry here for each thread of the process.
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

} // namespace

TEST(SerialQueue, RunsOneBlockAtATimeInEachSubmittersOrder)
{
    auto queue = SerialQueue::create("order");
    constexpr int submitters = 4, perSubmitter = 5000;
    std::vector<std::vector<int>> seen(submitters); // touched only on the queue
    std::atomic<int> inside = 0, overlaps = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < submitters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perSubmitter; ++i) {
                auto record = [&, t, i] {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // that another block is inside at this moment.
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                };
                // True for 99, 199 and so on, which makes 50 of the 5000 blocks of a submitter
                // synchronous.
                if (i % 100 == 99)
                    queue->sync(record); // a sync takes its place among the asyncs
                else
                    queue->async(record);
            }
        });
    }
    // Once the submitters are joined their blocks are all queued, so the block queued next runs
    // last and its promise tells that `seen` is complete.
    for (auto& thread : threads)
        thread.join();
    std::promise<void> drained;
    auto done = drained.get_future();
    queue->async([&] { drained.set_value(); });
    await(done);

    EXPECT_EQ(overlaps, 0);
    for (int t = 0; t < submitters; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(perSubmitter));
        // Only the order within one submitter is fixed; how the four are interleaved is not
        // checked.
        for (int i = 0; i < perSubmitter; ++i)
            ASSERT_EQ(seen[t][i], i) << "submitter " << t;
    }
}

TEST(SerialQueue, SyncWaitsBehindEarlierWorkAndSeesItsEffects)
{
    auto queue = SerialQueue::create("sync");
    int value = 0; // only touched on the queue
    queue->async([&] {
        std::this_thread::sleep_for(50ms);
        value = 1;
    });
    queue->async([&] { value = 2; });
    auto before = Clock::now();
    int seen = queue->sync([&] { return value; });
    EXPECT_EQ(seen, 2);
    // The limit is below the 50 ms of the sleep because that may have begun before `before` was
    // taken.
    EXPECT_GE(Clock::now() - before, 40ms) << "sync did not wait for the busy queue";
}

TEST(SerialQueue, SyncOnAnIdleQueueRunsOnTheCallersThread)
{
    auto queue = SerialQueue::create("idle");
    auto caller = std::this_thread::get_id();
    // An idle queue needs no pool thread for a sync: the block runs right here.
    EXPECT_EQ(queue->sync([] { return std::this_thread::get_id(); }), caller);

    // Nested syncs onto other queues are fine, and also stay on this thread.
    auto other = SerialQueue::create("other");
    auto nested = queue->sync([&] { return other->sync([] { return std::this_thread::get_id(); }); });
    EXPECT_EQ(nested, caller);
}

TEST(SerialQueue, SyncFromTheQueueItselfFailsLoudly)
{
    // The threadsafe style starts the test program afresh for each death test instead of only
    // forking, since a fork would carry over none of the threads already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = SerialQueue::create("self.deadlock");
    auto other = SerialQueue::create("between");
    EXPECT_DEATH(queue->sync([&] { queue->sync([] {}); }), "\"self.deadlock\".*would deadlock");
    // The queue is found although another one lies between the two syncs on it.
    EXPECT_DEATH(queue->sync([&] { other->sync([&] { queue->sync([] {}); }); }), "\"self.deadlock\".*would deadlock");
    // Here the block runs away from the main thread, so the child waits on a promise that is not
    // kept and can end only by the abort.
    EXPECT_DEATH(
        {
            std::promise<void> never;
            queue->async([&] { queue->sync([] {}); });
            never.get_future().wait();
        },
        "\"self.deadlock\".*would deadlock");
}

TEST(DispatchQueue, AfterNeverRunsBeforeItsDeadline)
{
    struct Case {
        std::shared_ptr<DispatchQueue> queue;
        double seconds;
    };
    auto serial = SerialQueue::create("after");
    auto global = DispatchQueue::global();
    // A delay of 0 or below means as soon as possible, so for -1.0 the late limit below is max(-1,
    // 0) + 1 = 1 second.
    std::vector<Case> cases = { { serial, 0.0 }, { serial, 0.001 }, { serial, 0.03 }, { serial, 0.2 },
        { global, 0.0 }, { global, 0.03 }, { global, 0.2 }, { serial, -1.0 } };

    std::vector<std::future<Clock::duration>> elapsed;
    for (auto& c : cases) {
        // Taken before the block is scheduled, so the measured time cannot come out shorter than
        // the delay because of the call itself.
        auto start = Clock::now();
        auto ran = std::make_shared<std::promise<Clock::duration>>();
        elapsed.push_back(ran->get_future());
        c.queue->after(std::chrono::duration<double>(c.seconds), [ran, start] { ran->set_value(Clock::now() - start); });
    }
    // The delays run side by side and the time is taken inside the block, so waiting for the
    // results one after the other adds nothing to it.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto took = std::chrono::duration<double>(await(elapsed[i])).count();
        EXPECT_GE(took, cases[i].seconds) << cases[i].queue->label() << " after " << cases[i].seconds;
        EXPECT_LT(took, std::max(cases[i].seconds, 0.0) + 1.0) << "delayed work ran far too late";
    }
}

TEST(SerialQueue, ThousandsOfBusyQueuesShareThePoolsThreads)
{
    // The pool starts its threads with it; a checker's runtime may start one of its own with
    // the first thread. Both are in the count taken after the pool is there.
    const auto poolThreads = ThreadPool::shared().threadCount();
    // Taken once the pool exists, so its threads belong to the baseline.
    const auto baseline = threadsInProcess();
    constexpr int queues = 2000, blocksPerQueue = 10;
    std::vector<std::shared_ptr<SerialQueue>> all;
    std::atomic<int> ran = 0;
    std::atomic<std::size_t> peak = 0;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();

    for (int q = 0; q < queues; ++q) {
        all.push_back(SerialQueue::create("busy." + std::to_string(q)));
        for (int b = 0; b < blocksPerQueue; ++b) {
            all.back()->async([&, gate, q, b] {
                if (q == 0 && b == 0)
                    gate.wait(); // hold one pool thread while every queue has work queued
                std::size_t now = threadsInProcess();
                std::size_t seen = peak.load();
                // Raises the peak without a lock. A failed exchange loads the current value into
                // `seen`: with `now` 12 and another thread storing 13, `seen` becomes 13 and the
                // loop ends without lowering the peak.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
                ++ran;
            });
        }
    }
    // Counted while the first block is still held at the gate, so the queue "busy.0" cannot have
    // finished its work.
    peak = std::max(peak.load(), threadsInProcess());
    release.set_value();
    // Waits for the 2000 * 10 = 20000 blocks, but no longer than 30 seconds, so lost blocks show
    // up in the count below.
    for (auto deadline = Clock::now() + 30s; ran < queues * blocksPerQueue && Clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);

    EXPECT_EQ(ran, queues * blocksPerQueue);
    EXPECT_LE(peak.load(), baseline) << "no threads beyond the pool's " << poolThreads;
    EXPECT_LT(poolThreads, 64u);
}

TEST(SerialQueue, BlocksHoldTheirCapturesUntilTheyHaveRun)
{
    auto queue = SerialQueue::create("captures");
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Occupies the serial queue until the release, so the next block stays queued while its
    // capture is examined.
    queue->async([gate] { gate.wait(); });

    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    std::promise<int> seen;
    auto result = seen.get_future();
    // Moving the pointer in leaves the block as its only owner; `watch` then expires when the
    // block is let go.
    queue->async([captured = std::move(captured), &seen] { seen.set_value(*captured); });
    EXPECT_FALSE(watch.expired()) << "a queued block let go of what it captured";

    release.set_value();
    EXPECT_EQ(await(result), 7);
    // The promise is kept while the block is still running, so the result alone does not prove
    // that the captures are gone.
    queue->sync([] {}); // the block has finished once the queue reaches us
    EXPECT_TRUE(watch.expired()) << "a block that ran still holds what it captured";
}

TEST(SerialQueue, PendingWorkKeepsTheQueueAlive)
{
    std::weak_ptr<SerialQueue> watch;
    std::promise<std::string> ran;
    auto label = ran.get_future();
    {
        auto queue = SerialQueue::create("orphan");
        watch = queue;
        // The block holds the queue only weakly, so the pending work itself has to keep the queue
        // alive once `queue` leaves the scope; otherwise lock() would return null.
        queue->after(std::chrono::milliseconds(20), [&ran, w = std::weak_ptr(queue)] { ran.set_value(w.lock()->label()); });
    }
    EXPECT_EQ(await(label), "orphan");
    // The queue may be let go slightly after its block has kept the promise, so its end is polled
    // for up to 5 seconds.
    for (auto deadline = Clock::now() + 5s; !watch.expired() && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watch.expired()) << "the queue outlived its work";
}

TEST(DispatchQueue, GlobalQueueRunsBlocksConcurrently)
{
    auto global = DispatchQueue::global(QualityOfService::Default);
    EXPECT_EQ(global, DispatchQueue::global());
    EXPECT_NE(global, DispatchQueue::global(QualityOfService::Background));

    // Each block waits for the other: both finish only if they run at the same time.
    std::promise<void> first, second;
    auto firstRan = first.get_future(), secondRan = second.get_future();
    std::promise<bool> a, b;
    auto aDone = a.get_future(), bDone = b.get_future();
    // The 5 seconds are below the 10 of await(), so blocks run one after the other would give a
    // clean false instead of a timeout.
    global->async([&] { first.set_value(); a.set_value(secondRan.wait_for(5s) == std::future_status::ready); });
    global->async([&] { second.set_value(); b.set_value(firstRan.wait_for(5s) == std::future_status::ready); });
    EXPECT_TRUE(await(aDone));
    EXPECT_TRUE(await(bDone));

    // As with an idle serial queue, a sync on the global queue runs on the caller's thread.
    EXPECT_EQ(global->sync([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
}
