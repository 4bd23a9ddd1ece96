// The Internet checksum of RFC 1071, as IPv4 and ICMP headers carry it. A pure function;
// any thread.
//
// Guarantees
// - `internetChecksum` answers the one's complement of the one's-complement sum of the bytes
//   taken as big-endian 16-bit words, an odd last byte padded with a zero byte.
// - Stored big-endian in a checksum field that was zero, it makes the checksum of the whole
//   message 0; so a received message is intact when its checksum, field included, is 0.
#pragma once

#include <cstdint>
#include <span>

namespace kelo::platform {

std::uint16_t internetChecksum(std::span<const std::uint8_t>);

} // namespace kelo::platform
