/*
 * Exercises the run loop, its timers and its file descriptor sources on a real GLib main loop,
 * with other threads posting, stopping and invalidating. Most tests set up their sources, run the
 * main loop for a bounded time and then look at what the callbacks recorded. The callbacks run on
 * the loop's own thread, so they can fill plain local variables that the test reads after the loop
 * returns. Those locals are captured by reference and must outlive the run.
 */
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

using namespace kelo::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the main loop until `seconds` have passed.
void runMainLoopFor(double seconds)
{
    // The returned handle is dropped at once; the loop keeps the timer alive until it fires. It
    // has to be scheduled before run(), which does not return until something stops the loop.
    Timer::scheduleOnMainRunLoop(std::chrono::duration<double>(seconds), [] { RunLoop::main().stop(); });
    RunLoop::main().run();
}

// Owns a connected pair of datagram sockets, so each one-byte send arrives as a message of its own
// and one read takes exactly one.
class SocketPair {
public:
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which a
    // constructor does not allow.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0); }
    ~SocketPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int reader() const { return fds[0]; }
    void send(char byte) const { ASSERT_EQ(write(fds[1], &byte, 1), 1); }

private:
    int fds[2] = { -1, -1 };
};

} // namespace

TEST(RunLoop, PostedBlocksRunOnTheMainThreadInOrder)
{
    ASSERT_TRUE(RunLoop::isMainThread());
    constexpr int posters = 3, perPoster = 2000;
    // Only blocks on the main thread touch these vectors and the counter below, so they need no
    // lock. offMain is atomic because it counts just the case where that assumption fails.
    std::vector<std::vector<int>> seen(posters);
    std::atomic<int> offMain = 0;
    int ran = 0;

    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            EXPECT_FALSE(RunLoop::isMainThread());
            for (int i = 0; i < perPoster; ++i) {
                RunLoop::main().post([&, p, i] {
                    if (!RunLoop::isMainThread())
                        ++offMain;
                    seen[p].push_back(i);
                    if (++ran == posters * perPoster)
                        RunLoop::main().stop();
                });
            }
        });
    }
    // If a block were lost, the count would never reach 6000 and run() would not return; this
    // turns a hang into a failed expectation.
    Timer::scheduleOnMainRunLoop(std::chrono::seconds(10), [] { RunLoop::main().stop(); }); // a safety net
    RunLoop::main().run();
    // The threads use locals of this test by reference, so they must have ended before it returns.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(ran, posters * perPoster);
    EXPECT_EQ(offMain, 0);
    // Order is promised for each posting thread on its own. Blocks of different threads may
    // interleave, which is why they are recorded separately.
    for (int p = 0; p < posters; ++p) {
        ASSERT_EQ(seen[p].size(), std::size_t(perPoster));
        for (int i = 0; i < perPoster; ++i)
            ASSERT_EQ(seen[p][i], i);
    }
}

TEST(RunLoop, StopFromAnotherThreadBeforeOrDuringRunEndsIt)
{
    // A misuse of GLib (a null context handed on) is a critical warning: here it ends the test.
    const GLogLevelFlags fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    // The join guarantees that stop() has completed before run() starts, so this is truly the
    // early case.
    std::thread([] { RunLoop::main().stop(); }).join();
    auto start = Clock::now();
    RunLoop::main().run(); // the earlier stop is not lost
    EXPECT_LT(Clock::now() - start, 1s);

    std::thread stopper([] {
        std::this_thread::sleep_for(30ms);
        RunLoop::main().stop();
    });
    start = Clock::now();
    RunLoop::main().run();
    stopper.join();
    // The lower bound is less than the 30 ms sleep because the stopper may already be sleeping
    // when the start time is taken.
    EXPECT_GE(Clock::now() - start, 25ms);
    EXPECT_LT(Clock::now() - start, 2s);
    // Puts back the previous mask, so a critical warning does not become fatal in later tests.
    g_log_set_always_fatal(fatal);
}

TEST(Timer, FiresOnceOnTheMainThreadAfterItsIntervalAndThenLetsGoOfItsTarget)
{
    // Ownership moves into the callback, which leaves the weak pointer as the only view of it from
    // here. It expires exactly when the timer lets go of the callback.
    auto target = std::make_shared<int>(0);
    std::weak_ptr<int> watch = target;
    bool onMain = false;
    auto start = Clock::now();
    Clock::duration firedAfter {};
    auto timer = Timer::scheduleOnMainRunLoop(std::chrono::milliseconds(50), [&, target = std::move(target)] {
        ++*target;
        onMain = RunLoop::isMainThread();
        firedAfter = Clock::now() - start;
    });
    EXPECT_FALSE(watch.expired()) << "a scheduled timer must hold its target";
    EXPECT_TRUE(timer->isValid());

    runMainLoopFor(0.3);

    // The timer handle is still held at this point, so the release must come from firing and not
    // from destroying the timer.
    EXPECT_TRUE(watch.expired()) << "a fired timer still holds its target";
    EXPECT_TRUE(onMain);
    EXPECT_GE(firedAfter, 50ms);
    EXPECT_FALSE(timer->isValid());
    timer->invalidate(); // after firing: nothing
    timer->invalidate();
}

TEST(Timer, CountsOnceAndNeverAfterInvalidate)
{
    struct Case {
        const char* name;
        bool invalidate;
        bool fromAnotherThread;
        bool dropHandle;
        int expectedFires;
    };
    const Case cases[] = {
        { "left alone", false, false, false, 1 },
        { "handle dropped", false, false, true, 1 },
        { "invalidated on main", true, false, false, 0 },
        { "invalidated on another thread", true, true, false, 0 },
    };
    for (const auto& c : cases) {
        int fires = 0;
        auto target = std::make_shared<int>();
        std::weak_ptr<int> watch = target;
        auto timer = Timer::scheduleOnMainRunLoop(std::chrono::milliseconds(20), [&fires, target = std::move(target)] { ++fires; });
        if (c.invalidate) {
            if (c.fromAnotherThread)
                std::thread([&] { timer->invalidate(); }).join();
            else
                timer->invalidate();
            timer->invalidate(); // twice: nothing
            EXPECT_TRUE(watch.expired()) << c.name << ": an invalidated timer still holds its target";
        }
        // Dropping the handle is not a cancellation: this case still expects one fire.
        if (c.dropHandle)
            timer.reset();
        // Runs for five times the 20 ms interval, so a timer that wrongly survived invalidation
        // has time to show itself.
        runMainLoopFor(0.1);
        EXPECT_EQ(fires, c.expectedFires) << c.name;
    }
}

TEST(FileDescriptorSource, CallsBackOnTheMainThreadUntilInvalidated)
{
    SocketPair pair;
    std::vector<char> received;
    bool allOnMain = true;
    // Declared before it is assigned because the callback captures it by reference and calls it.
    // The loop has not run by the time create() returns, so the pointer is set before the first
    // callback.
    std::shared_ptr<FileDescriptorSource> source;
    source = FileDescriptorSource::create(pair.reader(), [&] {
        char byte = 0;
        ASSERT_EQ(read(pair.reader(), &byte, 1), 1);
        received.push_back(byte);
        allOnMain = allOnMain && RunLoop::isMainThread();
        if (byte == 'c')
            source->invalidate(); // from inside its own callback
    });

    std::thread([&] {
        pair.send('a');
        pair.send('b');
    }).join();
    runMainLoopFor(0.1);
    EXPECT_EQ(received, (std::vector<char> { 'a', 'b' }));

    // Both bytes are queued before the loop runs again, so the descriptor is still readable when
    // the 'c' callback ends. Only the invalidation keeps 'd' from being delivered.
    pair.send('c');
    pair.send('d'); // arrives after the invalidation in the 'c' callback
    runMainLoopFor(0.1);
    EXPECT_EQ(received, (std::vector<char> { 'a', 'b', 'c' }));
    EXPECT_TRUE(allOnMain);

    source->invalidate(); // twice: nothing
}

TEST(FileDescriptorSource, InvalidatedFromAnotherThreadGetsNoMoreCallbacks)
{
    SocketPair pair;
    int callbacks = 0;
    auto source = FileDescriptorSource::create(pair.reader(), [&] {
        char byte;
        (void)read(pair.reader(), &byte, 1);
        ++callbacks;
    });
    std::thread([&] { source->invalidate(); }).join();
    // Sent only after invalidate() has returned on the other thread, so a single callback would
    // already break the rule.
    pair.send('x');
    runMainLoopFor(0.1);
    EXPECT_EQ(callbacks, 0);
}

TEST(RunLoop, ALoopOfAnotherThreadRunsItsPostsThereAndOwnsThatThreadsSources)
{
    // Hands out a plain pointer, while the thread's own function keeps ownership. The pointer is
    // valid until run() returns there, so it must not be used once stop() has been called. The
    // promise also makes loopThread, written before it, visible here.
    std::promise<RunLoop*> made;
    auto loopReady = made.get_future();
    std::thread::id loopThread;
    std::thread thread([&] {
        auto loop = RunLoop::createForCurrentThread();
        loopThread = std::this_thread::get_id();
        made.set_value(loop.get());
        loop->run();
    });
    RunLoop* loop = loopReady.get();

    std::promise<std::pair<std::thread::id, bool>> ran;
    auto where = ran.get_future();
    // May arrive before the other thread has entered run(); the block must then wait in the loop
    // and not be lost. Waiting on the future also keeps the captured promise alive until the block
    // has used it.
    loop->post([&] { ran.set_value({ std::this_thread::get_id(), RunLoop::isMainThread() }); });
    auto [id, onMain] = where.get();
    EXPECT_EQ(id, loopThread);
    EXPECT_FALSE(onMain);

    loop->stop();
    thread.join();
}

TEST(Timer, ManyTimersFireByDeadlineAndInOrderOfSchedulingWhenDueTogether)
{
    // The first five timers are due after 50, 40, 30, 20 and 10 ms and record 100 to 104, so they
    // must fire in reverse order of scheduling. The 200 timers that follow share one interval and
    // must fire in the order they were made.
    std::vector<int> fired;
    std::vector<std::shared_ptr<Timer>> timers;
    // Later deadlines first, then a group that is due together.
    for (int i = 0; i < 5; ++i)
        timers.push_back(Timer::scheduleOnMainRunLoop(std::chrono::duration<double>(0.05 - i * 0.01), [&fired, i] { fired.push_back(100 + i); }));
    for (int i = 0; i < 200; ++i)
        timers.push_back(Timer::scheduleOnMainRunLoop(std::chrono::milliseconds(60), [&fired, i] { fired.push_back(i); }));
    timers[2]->invalidate(); // 0.03 s, never
    runMainLoopFor(0.2);

    // 102 is left out because its timer, index 2, was invalidated before the loop ran.
    std::vector<int> expected = { 104, 103, 101, 100 };
    for (int i = 0; i < 200; ++i)
        expected.push_back(i);
    EXPECT_EQ(fired, expected);
}

// runUntil looks at what it waits for at least every 10 ms, and that must cost the loop's
// other sources nothing: a source of lower priority than the default (as GTK's drawing is)
// still runs while the check is slower than that, once nothing of higher priority is due.
TEST(RunLoop, RunUntilLeavesLowerPrioritySourcesTheirTurnsWhileItsCheckIsSlow)
{
    bool drawn = false;
    GSource* drawing = g_idle_source_new();
    // In GLib a larger number means a lower priority: this is 120, against 0 for the default. The
    // source is dispatched only when nothing more urgent is ready.
    g_source_set_priority(drawing, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(drawing, [](gpointer drawn) { return *static_cast<bool*>(drawn) = true, G_SOURCE_REMOVE; }, &drawn, nullptr);
    // A null context means GLib's global default one, which the main loop runs.
    g_source_attach(drawing, nullptr);

    bool posted = false;
    const bool done = RunLoop::main().runUntil(
        [&] {
            // One block of default priority ahead of the drawing, then nothing more of ours.
            if (!std::exchange(posted, true))
                RunLoop::main().post([] {});
            // Longer than the 10 ms between checks, so the next check is already due when this one
            // ends. If checks ran at default priority without yielding, the drawing source would
            // starve until the timeout.
            std::this_thread::sleep_for(15ms);
            return drawn;
        },
        std::chrono::seconds(2));
    EXPECT_TRUE(done) << "the lower-priority source never ran";
    // The source holds the address of a local variable, so it must be detached before the test
    // returns, even if it never ran. The unref then drops the reference held since creation.
    g_source_destroy(drawing);
    g_source_unref(drawing);
}
