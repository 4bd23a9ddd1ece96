// The wire records of ICMP echo: the message type, the echo header with its fixed 16-byte
// payload, and the fixed part of a received IPv4 header. All are byte images in wire order:
// 16-bit fields stay in network byte order; readers convert before comparing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kelo::ping {

enum class ICMPType : std::uint8_t {
    EchoReply = 0,
    EchoRequest = 8,
};

// EchoReply for 0, EchoRequest for 8, none for anything else.
[[nodiscard]] std::optional<ICMPType> icmpTypeFromRawValue(std::uint8_t);

// type(1) code(1) checksum(2) identifier(2) sequenceNumber(2) payload(16): 24 bytes.
struct ICMPHeader {
    static constexpr std::size_t size = 24;
    std::array<std::uint8_t, size> bytes {};

    std::uint8_t type() const { return bytes[0]; }
    std::uint8_t code() const { return bytes[1]; }
    std::uint16_t identifierInHostOrder() const { return std::uint16_t(bytes[4] << 8 | bytes[5]); }
    std::uint16_t sequenceNumberInHostOrder() const { return std::uint16_t(bytes[6] << 8 | bytes[7]); }
    std::span<const std::uint8_t, 16> payload() const { return std::span(bytes).subspan<8, 16>(); }
};

// The first 20 bytes of a received IPv4 datagram, copied byte for byte.
struct IPHeader {
    static constexpr std::size_t size = 20;
    std::array<std::uint8_t, size> bytes {};

    std::uint8_t versionAndHeaderLength() const { return bytes[0]; }
    std::uint8_t differentiatedServices() const { return bytes[1]; }
    std::uint16_t totalLength() const { return std::uint16_t(bytes[2] << 8 | bytes[3]); }
    std::uint8_t timeToLive() const { return bytes[8]; }
    std::uint8_t protocol() const { return bytes[9]; }
    std::span<const std::uint8_t, 4> sourceAddress() const { return std::span(bytes).subspan<12, 4>(); }
    std::span<const std::uint8_t, 4> destinationAddress() const { return std::span(bytes).subspan<16, 4>(); }

    friend bool operator==(const IPHeader&, const IPHeader&) = default;
};

} // namespace kelo::ping
