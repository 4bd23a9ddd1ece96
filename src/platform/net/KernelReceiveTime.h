// The time the kernel stamped on a received datagram (SO_TIMESTAMPNS), told on the monotonic
// clock the rest of the program times with. Plain functions and values; any thread.
//
// The kernel stamps on the wall clock (CLOCK_REALTIME). A stamp becomes a TimeStamp through
// its age at one reading of both clocks taken just before the datagram is read:
// arrival = monotonic reading - (wall reading - stamp). So only the datagram's wait in the
// receive buffer is measured on the wall clock, and a step of the wall clock moves the arrival
// only when it falls inside that wait.
//
// Failure: no time, never a guess. There is none when the control data carries no stamp, and
// none when the stamp is not earlier than the reading: the kernel stamps a datagram that
// arrived before its stamping was switched on (it switches on asynchronously) when the
// datagram is read, and a wall clock stepped back makes the age negative. A wall clock stepped
// forward makes the age too long; the caller checks the arrival against when it sent.
#pragma once

#include "platform/clock/TimeStamp.h"

#include <sys/socket.h>

#include <ctime>
#include <optional>

namespace kelo::platform {

// Both clocks, read one right after the other.
struct ClockReading {
    timespec wall {};
    TimeStamp monotonic;

    [[nodiscard]] static ClockReading now() noexcept;
};

// The SCM_TIMESTAMPNS stamp among the control messages of `message` (others are skipped), as
// an instant on the monotonic clock, by `beforeRead`, the clocks read before `recvmsg`.
[[nodiscard]] std::optional<TimeStamp> kernelReceiveTime(msghdr& message, const ClockReading& beforeRead);

// The stamp's instant on the monotonic clock by `reading`; none unless it is earlier.
[[nodiscard]] std::optional<TimeStamp> onMonotonicClock(const timespec& stamp, const ClockReading& reading);

} // namespace kelo::platform
