// The ICMP socket the pinger's unit tests link in place of platform/net's (IcmpSocket.h):
// nothing reaches the network. It keeps the requests the pinger writes, with the clock reading
// of each write, and hands the newest socket's callback the replies a test makes, with the
// receive time and write time the test chooses, as the real socket does on the main thread.
// Main thread for `deliver`; writes come from the pinger's queue, so the record is locked.
#pragma once

#include "platform/clock/TimeStamp.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelo::test {

struct ScriptedWrite {
    std::vector<std::uint8_t> request; // the ICMP message as the pinger wrote it
    platform::TimeStamp at; // the clock read right before the write
};

struct ScriptedIcmpSocket {
    // Every write of every socket since the last reset, oldest first.
    static std::vector<ScriptedWrite> writes();
    static void reset();
    // Calls the newest open socket's callback with the datagram (IPv4 header in front); false
    // when no socket is open.
    static bool deliver(std::span<const std::uint8_t> datagram, std::optional<platform::TimeStamp> arrival,
        std::optional<platform::TimeStamp> lastWrite);
};

} // namespace kelo::test
