/*
 * Reads and shifts instants of the steady clock, giving new values instead of changing a stamp.
 */
#include "platform/clock/TimeStamp.h"

namespace kelo::platform {

TimeStamp::TimeStamp(std::chrono::steady_clock::time_point instant) noexcept
    : m_instant(instant)
{
}

TimeStamp TimeStamp::now() noexcept
{
    return TimeStamp(std::chrono::steady_clock::now());
}

std::chrono::duration<double> TimeStamp::timeIntervalSince(TimeStamp earlier) const noexcept
{
    // Subtracts in whole clock ticks, then converts: 1500000 nanoseconds become 0.0015.
    return m_instant - earlier.m_instant;
}

TimeStamp TimeStamp::movedBy(std::chrono::nanoseconds interval) const noexcept
{
    return TimeStamp(m_instant + interval);
}

} // namespace kelo::platform
