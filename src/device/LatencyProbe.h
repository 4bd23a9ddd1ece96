// Turning one echo result into the latency the script sees.
#pragma once

#include "ping/PingResponse.h"

#include <cstdint>

namespace kelo::device {

// The answer for every failed echo, and for one that could not be sent at all.
constexpr std::int64_t failedLatency = 1000;

// Whole milliseconds, truncated toward zero, unclamped (a clock set back gives a negative
// number); `failedLatency` for a response with an error or without a duration.
std::int64_t latencyInMilliseconds(const ping::PingResponse&);

} // namespace kelo::device
