// Instants on the monotonic clock, for timing round trips.
//
// Thread: any; time stamps are plain values.
// Guarantees: stamps come from std::chrono::steady_clock, so intervals never jump with changes to
// the wall clock; a stamp taken later is never earlier; intervals keep the clock's resolution
// (nanoseconds on Linux), well below a millisecond. Stamps compare by instant, and a stamp
// moved by an interval is exact to the nanosecond.
// Failure: none.
#pragma once

#include <chrono>

namespace kelo::platform {

class TimeStamp {
public:
    [[nodiscard]] static TimeStamp now() noexcept;

    // The interval from earlier to this stamp, in seconds held as a double (so well below a
    // millisecond is kept); negative when earlier is in fact later.
    [[nodiscard]] std::chrono::duration<double> timeIntervalSince(TimeStamp earlier) const noexcept;

    // The instant `interval` after this one (before it, for a negative interval).
    TimeStamp movedBy(std::chrono::nanoseconds interval) const noexcept;

    friend auto operator<=>(const TimeStamp&, const TimeStamp&) = default;

private:
    explicit TimeStamp(std::chrono::steady_clock::time_point instant) noexcept;

    std::chrono::steady_clock::time_point m_instant;
};

} // namespace kelo::platform
