// An unprivileged ICMP echo socket whose datagrams are read on the main run loop. Its one
// implementation is PingSocket.h (Linux's ping sockets), whose `create` is the IcmpSocketFactory
// the program passes to the pinger at start-up; unit tests pass a scripted double instead.
//
// Guarantees
// - `PingSocket::create` opens socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP) without privileges, non-blocking
//   and close-on-exec, with SO_REUSEADDR off (so a taken identifier is refused instead of
//   silently shared), the ancillary data needed to rebuild each datagram's IPv4 header, and
//   the kernel's receive time stamps (SO_TIMESTAMPNS; a kernel that refuses them leaves the
//   datagrams without a receive time, nothing else).
//   It fails with the system's error when the socket cannot be opened (EACCES, for example,
//   when the user's group is outside net.ipv4.ping_group_range).
// - `bindIdentifier` makes the socket's echo identifier: the kernel writes it into every
//   request and delivers only replies that carry it. It succeeds once the socket is known to
//   carry that identifier, and fails with address_in_use when another live socket has it,
//   invalid_argument for 0 (which would let the kernel choose another), bad_file_descriptor
//   once invalidated.
// - Once `addToMainRunLoop` has been called, the data callback runs on the main thread for
//   every arriving datagram, one at a time, with the datagram whole: a rebuilt IPv4 header
//   (version 4, the received TTL, TOS and options, protocol 1, total length, source from
//   the sender and destination our address, header checksum computed; identification and
//   flags 0) followed by the ICMP message as received; with it, when the kernel stamped the
//   datagram, its arrival on the monotonic clock (KernelReceiveTime.h: absent for a stamp
//   that is not earlier than the read), and the time of the socket's latest successful
//   write before the read (absent before the first). The callback reads nothing itself;
//   the bytes are valid only during the call. The receive buffer is asked for 1 MiB (the
//   kernel caps it at net.core.rmem_max), so a burst of a thousand replies waits whole until
//   the main loop comes round. ICMP errors queued for the socket (destination unreachable
//   and the like) are read and dropped; they never reach the callback nor fail a send.
// - `send` writes one datagram to the address record (the family from byte 1, so an IPv6
//   record fails), waiting at most `timeout` for room to send; it never raises SIGPIPE. It
//   fails with timed_out when no room came in time, and with another error otherwise (no
//   route, a record too short, invalidated, ...). The kernel writes the bound identifier and
//   the checksum into the request. The monotonic clock is read right before the write that
//   succeeds; that reading is the write time handed on with the datagrams read after it.
// - `invalidate` may be called from any thread, any number of times: it removes the socket
//   from the run loop and closes it; once it has returned no new callback starts (a callback
//   already running on the main thread finishes). The callback, and what it captured, is
//   released then. Destroying the socket invalidates it.
//
// Failure
// - `create`, `bindIdentifier` and `send` answer a std::expected whose error is a
//   std::error_code: the system's errno (std::system_category) where a call failed, and a
//   std::errc code (std::make_error_code) where the socket refuses or gives up itself, as
//   named above. So send's timed_out is exactly std::make_error_code(std::errc::timed_out),
//   never a system error that happens to be ETIMEDOUT.
#pragma once

#include "platform/clock/TimeStamp.h"
#include "platform/net/SocketAddress.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

namespace kelo::platform {

class IcmpSocket {
public:
    struct Received {
        std::span<const std::uint8_t> datagram; // IPv4 header and ICMP message
        std::optional<TimeStamp> arrival; // the kernel's receive time
        std::optional<TimeStamp> lastWrite; // the clock read right before the latest write
    };
    using DataCallback = std::function<void(const Received&)>;

    virtual ~IcmpSocket() = default;

    virtual int native() const = 0; // for setsockopt; -1 once invalidated
    [[nodiscard]] virtual std::expected<void, std::error_code> bindIdentifier(std::uint16_t identifier) = 0;
    virtual void addToMainRunLoop() = 0;
    [[nodiscard]] virtual std::expected<void, std::error_code> send(
        std::span<const std::uint8_t> packet, const SocketAddressRecord& to, std::chrono::duration<double> timeout) = 0;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// Opens an ICMP echo socket that hands its datagrams to the callback, or answers the system's
// error that kept it from opening.
using IcmpSocketFactory = std::function<std::expected<std::shared_ptr<IcmpSocket>, std::error_code>(IcmpSocket::DataCallback)>;

} // namespace kelo::platform
