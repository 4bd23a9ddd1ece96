// Socket-address records as byte strings, in the BSD `sockaddr` layout that the pinger's
// destination keeps: byte 0 the record's length, byte 1 the address family, then the
// family's fields in network order. An IPv4 record is 16 bytes: 16, AF_INET (2), the port
// (2 bytes), the address (4 bytes), 8 zero bytes. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelo::platform {

using SocketAddressRecord = std::vector<std::uint8_t>;

constexpr std::uint8_t addressFamilyIPv4 = 2; // AF_INET
constexpr std::uint8_t addressFamilyIPv6 = 10; // AF_INET6 on this platform

// The IPv4 record for an address given as 4 bytes in network order, port 0.
SocketAddressRecord ipv4AddressRecord(std::array<std::uint8_t, 4> address);

// The 4 address bytes of an IPv4 record of at least 16 bytes; none for anything else.
[[nodiscard]] std::optional<std::array<std::uint8_t, 4>> ipv4AddressOf(const SocketAddressRecord&);

} // namespace kelo::platform
