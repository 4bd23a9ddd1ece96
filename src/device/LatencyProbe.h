// Turning one echo result into the latency the script sees.
#pragma once

#include "ping/PingResponse.h"
#include "platform/script/ScriptValue.h"

#include <cstdint>
#include <expected>

namespace kelo::device {

// The answer for every failed echo, and for one that could not be sent at all.
constexpr std::int64_t failedLatency = 1000;

// Whole milliseconds, truncated toward zero, unclamped (a clock set back gives a negative
// number); `failedLatency` for a response with an error or without a duration.
std::int64_t latencyInMilliseconds(const ping::PingResponse&);

// One probe's result, told apart for a screen: `getPing`'s 1000 is all of these but the first.
// - { outcome: "answered", milliseconds }: the host answered (milliseconds as above; 0 is a
//   round trip under one millisecond).
// - { outcome: "noAnswer" }: the echo went out and no valid reply came in time.
// - { outcome: "unknownHost" }: the name did not resolve to an IPv4 address.
// - { outcome: "unavailable", message }: the probe could not run here: no ICMP echo socket
//   (on Linux, the user's group outside net.ipv4.ping_group_range), or the echo could not be
//   sent; the message says which, for people.
// `result` is the one response, or the error that kept the echo from being sent.
platform::ScriptDictionary latencyReport(const std::expected<ping::PingResponse, ping::PingError>& result);

} // namespace kelo::device
