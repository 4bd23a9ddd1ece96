// What a pinger puts on the wire and what it accepts back: echo requests, their checksum,
// and the validation of a received datagram. Pure functions of their arguments; any thread.
#pragma once

#include "ping/IcmpRecords.h"
#include "ping/PingError.h"
#include "platform/random/Random.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

namespace kelo::ping {

// The Internet checksum (RFC 1071) of an echo message, its checksum field taken as zero,
// as the 16-bit word to store low-order byte first at offset 2. An odd-length payload
// (the header's 16 bytes plus the fill) is refused with unexpectedPayloadLength instead of
// being padded, and a message whose checksum would be 0 with checksumOutOfBounds.
[[nodiscard]] std::expected<std::uint16_t, PingError> echoChecksum(const ICMPHeader& header, std::span<const std::uint8_t> fill);

// One echo request: the 24-byte header (type 8, code 0, checksum, identifier and sequence
// number big-endian, the fingerprint's 16 bytes) followed by payloadSize - 16 random fill
// bytes when that is positive.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, PingError> buildEchoRequest(
    std::uint16_t identifier, std::uint16_t sequenceNumber, const platform::Uuid& fingerprint, std::int64_t payloadSize);

// What a reply must match. The sequence index is read through `sequenceIndex` (once per
// look, as it may move meanwhile).
struct ReplyExpectation {
    std::uint16_t identifier;
    const platform::Uuid& fingerprint;
    std::function<std::int64_t()> sequenceIndex;
    const std::vector<std::int64_t>& erroredIndices;
};

// For one received IPv4 datagram: true for the reply to the request in flight, false for
// a datagram to ignore (another sender's, or a late reply to a request already reported
// as failed), or the error of a faulty reply. The checks run in a fixed order: length and
// the location of the ICMP message first, then the fingerprint (a foreign datagram is
// always ignored), then checksum, type, code, identifier and sequence number. Sequence
// numbers are 16 bits on the wire: an index matches a reply when they agree modulo 65536.
[[nodiscard]] std::expected<bool, PingError> validateReply(std::span<const std::uint8_t> datagram, const ReplyExpectation&);

} // namespace kelo::ping
