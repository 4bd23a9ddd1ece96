#include "platform/clock/TimeStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelo::platform {
namespace {

TEST(TimeStampTest, IntervalCoversSleepInSeconds)
{
    const auto before = TimeStamp::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto after = TimeStamp::now();

    const std::chrono::duration<double> interval = after.timeIntervalSince(before);
    EXPECT_GE(interval.count(), 0.020);
    EXPECT_LT(interval.count(), 10.0); // generous for loaded machines, yet rules out milliseconds or worse
    EXPECT_DOUBLE_EQ(before.timeIntervalSince(after).count(), -interval.count());
    EXPECT_EQ(after.timeIntervalSince(after).count(), 0.0);
}

TEST(TimeStampTest, ResolvesFarBelowAMillisecond)
{
    // Back-to-back stamps are usually tens of nanoseconds apart. A clock of millisecond
    // granularity yields only 0 or >= 1 ms, so finding a gap strictly between them proves
    // sub-millisecond resolution; the many attempts absorb preemption between two stamps.
    bool resolved = false;
    for (int attempt = 0; attempt < 10000 && !resolved; ++attempt) {
        const auto first = TimeStamp::now();
        const auto second = TimeStamp::now();
        const double interval = second.timeIntervalSince(first).count();
        ASSERT_GE(interval, 0.0);
        resolved = interval > 0.0 && interval < 0.001;
    }
    EXPECT_TRUE(resolved);
}

TEST(TimeStampTest, MovingByAnIntervalShiftsTheInstantExactly)
{
    using std::chrono::nanoseconds;
    const auto origin = TimeStamp::now();
    for (const nanoseconds interval : { nanoseconds(1), nanoseconds(-1), nanoseconds(20'000'123), nanoseconds(-3'000'000'000) }) {
        SCOPED_TRACE(interval.count());
        const auto moved = origin.movedBy(interval);
        EXPECT_NEAR(moved.timeIntervalSince(origin).count(), double(interval.count()) * 1e-9, 1e-12);
        EXPECT_EQ(moved > origin, interval > nanoseconds::zero());
        EXPECT_EQ(moved.movedBy(-interval), origin);
    }
    EXPECT_EQ(origin.movedBy(nanoseconds::zero()), origin);
}

} // namespace
} // namespace kelo::platform
