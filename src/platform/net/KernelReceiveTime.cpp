/*
 * Turns the kernel's wall-clock stamp into a monotonic instant: a reading of both clocks precedes
 * the read, and the stamp's age is then subtracted from it.
 */
#include "platform/net/KernelReceiveTime.h"

#include <chrono>
#include <cstring>

namespace kelo::platform {

namespace {

std::chrono::nanoseconds sinceEpoch(const timespec& instant)
{
    return std::chrono::seconds(instant.tv_sec) + std::chrono::nanoseconds(instant.tv_nsec);
}

} // namespace

ClockReading ClockReading::now() noexcept
{
    // The wall clock is read second, so the gap between the readings can only lengthen the age and
    // move the arrival earlier.
    ClockReading reading { {}, TimeStamp::now() };
    ::clock_gettime(CLOCK_REALTIME, &reading.wall);
    return reading;
}

std::optional<TimeStamp> kernelReceiveTime(msghdr& message, const ClockReading& beforeRead)
{
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_TIMESTAMPNS
            || control->cmsg_len < CMSG_LEN(sizeof(timespec)))
            continue;
        // Copied out, as control data need not be aligned for a timespec.
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
        return onMonotonicClock(stamp, beforeRead);
    }
    return std::nullopt;
}

std::optional<TimeStamp> onMonotonicClock(const timespec& stamp, const ClockReading& reading)
{
    const auto age = sinceEpoch(reading.wall) - sinceEpoch(stamp);
    if (age <= std::chrono::nanoseconds::zero())
        return std::nullopt;
    // Wall 10.000 s and stamp 9.997 s give 3 ms before the monotonic reading.
    return reading.monotonic.movedBy(-age);
}

} // namespace kelo::platform
