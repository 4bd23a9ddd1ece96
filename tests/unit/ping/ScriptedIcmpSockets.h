// An ICMP socket (IcmpSocket.h) for the pinger's unit tests, which pass `factory()` where the
// program passes the ping socket's: nothing reaches the network. It keeps the requests the
// pinger writes, with the clock reading of each write, and hands the newest socket's callback
// the replies a test makes, with the receive time and write time the test chooses, as the real
// socket does on the main thread. Main thread for `deliver`; writes come from the pinger's
// queue, so the record is locked.
#pragma once

#include "platform/clock/TimeStamp.h"
#include "platform/net/IcmpSocket.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kelo::test {

struct ScriptedWrite {
    std::vector<std::uint8_t> request; // the ICMP message as the pinger wrote it
    platform::TimeStamp at; // the clock read right before the write
};

// The sockets one factory opened, and what was written to them.
class ScriptedIcmpSockets {
public:
    // Opens scripted sockets that record here. The descriptor of each is a UDP socket that
    // sends nothing, so that options set through `native()` still take.
    platform::IcmpSocketFactory factory();

    // Every write of every socket since the last reset, oldest first.
    std::vector<ScriptedWrite> writes();
    void reset();
    // Calls the newest open socket's callback with the datagram (IPv4 header in front); false
    // when no socket is open.
    bool deliver(std::span<const std::uint8_t> datagram, std::optional<platform::TimeStamp> arrival,
        std::optional<platform::TimeStamp> lastWrite);

private:
    class Socket;
    struct Record {
        std::mutex mutex;
        std::vector<ScriptedWrite> writes;
        std::weak_ptr<Socket> newest;
        platform::IcmpSocket::DataCallback newestCallback; // a copy of the newest socket's
    };
    const std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

} // namespace kelo::test
