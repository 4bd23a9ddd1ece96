// The IPv4 header of a datagram that an unprivileged ICMP socket received: the kernel hands
// over only the ICMP message, and tells the rest of the header as ancillary data (TTL, TOS,
// our address, the IP options), from which the header is rebuilt in front of the message.
// Plain functions; any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelo::platform {

constexpr std::size_t ipv4HeaderSize = 20;
constexpr std::size_t ipv4OptionsMaximum = 40;
constexpr std::size_t largestIPv4Header = ipv4HeaderSize + ipv4OptionsMaximum;

// What the ancillary data tells about the IPv4 header of a received datagram.
struct ReceivedHeader {
    std::uint8_t timeToLive = 0;
    std::uint8_t typeOfService = 0;
    in_addr destination {};
    std::span<const std::uint8_t> options;
};

// What the ancillary data of `message` (IP_TTL, IP_TOS, IP_PKTINFO, IP_RECVOPTS at level
// SOL_IP; others are skipped) tells; options beyond 40 bytes are cut to 40.
ReceivedHeader receivedHeaderOf(msghdr& message);

// Writes the IPv4 header of a received ICMP message of `size` bytes into the bytes right
// before `message`, and answers header and message together: version 4, the received TTL,
// TOS and options (padded to whole words), protocol 1, total length, source `sender`,
// destination our address, identification and flags 0, header checksum computed. There must
// be room for `largestIPv4Header` bytes before `message`.
std::span<const std::uint8_t> withIPv4Header(std::uint8_t* message, std::size_t size, const sockaddr_in& sender, const ReceivedHeader&);

} // namespace kelo::platform
