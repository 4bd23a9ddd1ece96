/*
 * Checks the questions a thread can ask about where it runs, and the debug checks built on them. A
 * queue answers by whether the current thread is inside one of its blocks, a thread checker by the
 * thread it was bound to. The last test depends on the build: with checks on, a failed one aborts;
 * with checks off, its condition is not evaluated.
 */
#include "platform/check/Check.h"
#include "platform/check/ThreadChecker.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelo::platform;

TEST(ThreadCheck, AQueueRunsOnTheThreadsInsideItsBlocksOnly)
{
    auto queue = SerialQueue::create("checked");
    auto other = SerialQueue::create("other");
    EXPECT_FALSE(queue->runsOnCurrentThread());
    EXPECT_TRUE(queue->sync([&] { return queue->runsOnCurrentThread(); }));
    // Nested syncs stay on one thread, which is then inside both queues at once.
    EXPECT_TRUE(queue->sync([&] { return other->sync([&] { return queue->runsOnCurrentThread() && other->runsOnCurrentThread(); }); }));
    EXPECT_FALSE(queue->sync([&] { return other->runsOnCurrentThread(); }));
    auto global = DispatchQueue::global();
    EXPECT_TRUE(global->sync([&] { return global->runsOnCurrentThread() && !queue->runsOnCurrentThread(); }));
}

TEST(ThreadCheck, AThreadCheckerBindsToTheFirstThreadThatAsks)
{
    ThreadChecker checker;
    EXPECT_TRUE(checker.runsOnCurrentThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = checker.runsOnCurrentThread(); }).join();
    // With checks on the other thread is refused; with checks off the checker answers true on it
    // as well.
    EXPECT_EQ(elsewhere, !KELO_DCHECK_IS_ON);
    // Detaching forgets the bound thread, so the next one to ask becomes the owner.
    checker.detach();
    std::thread([&] { elsewhere = checker.runsOnCurrentThread(); }).join();
    EXPECT_TRUE(elsewhere);
}

#if KELO_DCHECK_IS_ON

TEST(ThreadCheckDeathTest, ACheckOffItsQueueAbortsNamingTheRuleAndThePlace)
{
    auto queue = SerialQueue::create("checked");
    // The message holds the checked expression as it is written, so the pattern escapes the star
    // of `*queue`.
    EXPECT_DEATH(KELO_DCHECK_ON(*queue), "ThreadCheckTest\\.cpp:[0-9]+: check failed: only on \\*queue's thread");
    queue->sync([&] { KELO_DCHECK_ON(*queue); }); // on its queue: passes
}

#else

TEST(ThreadCheck, ACheckIsCompiledOutWithoutDebug)
{
    auto queue = SerialQueue::create("checked");
    int evaluated = 0;
    // The increment is part of the condition, so the count would show if the condition were
    // evaluated.
    KELO_DCHECK((++evaluated, queue->runsOnCurrentThread()), "only on the queue");
    EXPECT_EQ(evaluated, 0);
}

#endif
