/*
 * Builds echo requests and judges replies, with echoChecksum serving both directions.
 * buildEchoRequest fills a header, draws the random fill, and stores the checksum last;
 * validateReply cuts a header and the remaining bytes out of a received datagram and recomputes
 * the sum over them. The fingerprint in the header's payload is what ties a reply to its pinger.
 */
#include "ping/EchoPacket.h"

#include "platform/error/Try.h"

#include <algorithm>

namespace kelo::ping {

namespace {

// 20 + 24 = 44 bytes, the least a datagram with an option-free IP header can have.
constexpr std::size_t minimumDatagram = IPHeader::size + ICMPHeader::size;

// A 16-bit word of two consecutive bytes, the first one low-order.
std::uint64_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint64_t(bytes[offset]) | std::uint64_t(bytes[offset + 1]) << 8;
}

// A negative index is refused first, since -1 & 0xFFFF would match 65535. Index 65537 matches wire
// value 1.
bool matchesIndex(std::int64_t index, std::uint16_t wire)
{
    return index >= 0 && static_cast<std::uint16_t>(index & 0xFFFF) == wire;
}

} // namespace

std::optional<ICMPType> icmpTypeFromRawValue(std::uint8_t raw)
{
    switch (raw) {
    case 0:
        return ICMPType::EchoReply;
    case 8:
        return ICMPType::EchoRequest;
    default:
        return std::nullopt;
    }
}

std::expected<std::uint16_t, PingError> echoChecksum(const ICMPHeader& header, std::span<const std::uint8_t> fill)
{
    std::span<const std::uint8_t> image(header.bytes);
    // Offset 2, the checksum field, is left out, so the result is the same whether the field is
    // still zero or already filled in.
    std::uint64_t sum = wordAt(image, 0) + wordAt(image, 4) + wordAt(image, 6);
    auto payload = image.subspan(8);
    // The loops below read bytes in pairs; this check keeps wordAt from reading past the end of
    // the fill.
    if ((payload.size() + fill.size()) % 2 != 0)
        return std::unexpected(PingError::Case::unexpectedPayloadLength);
    for (std::size_t i = 0; i < payload.size(); i += 2)
        sum += wordAt(payload, i);
    for (std::size_t i = 0; i < fill.size(); i += 2)
        sum += wordAt(fill, i);
    // One fold may carry again: 0x1FFFF becomes 0x10000, then 0x0001.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    if (sum == 0xFFFF)
        return std::unexpected(PingError::Case::checksumOutOfBounds);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::expected<std::vector<std::uint8_t>, PingError> buildEchoRequest(
    std::uint16_t identifier, std::uint16_t sequenceNumber, const platform::Uuid& fingerprint, std::int64_t payloadSize)
{
    ICMPHeader header;
    header.bytes[0] = static_cast<std::uint8_t>(ICMPType::EchoRequest);
    header.bytes[4] = std::uint8_t(identifier >> 8);
    header.bytes[5] = std::uint8_t(identifier);
    header.bytes[6] = std::uint8_t(sequenceNumber >> 8);
    header.bytes[7] = std::uint8_t(sequenceNumber);
    std::ranges::copy(fingerprint.bytes(), header.bytes.begin() + 8);

    // Clamping comes before the unsigned cast, or a small payloadSize would turn into a huge
    // length. 56 gives 40 fill bytes and a 64-byte message; 10 gives none, yet the 16 fingerprint
    // bytes are still sent. 17 gives one fill byte, which echoChecksum refuses.
    std::vector<std::uint8_t> fill(static_cast<std::size_t>(std::max<std::int64_t>(payloadSize - 16, 0)));
    for (auto& byte : fill)
        byte = static_cast<std::uint8_t>(platform::randomBits()); // one draw per byte, its low 8 bits
    // The sum covers type, identifier, sequence number, fingerprint and fill, so all must be in
    // place by now.
    auto checksum = KELO_TRY(echoChecksum(header, fill));
    header.bytes[2] = std::uint8_t(checksum);
    header.bytes[3] = std::uint8_t(checksum >> 8);

    std::vector<std::uint8_t> request(header.bytes.begin(), header.bytes.end());
    request.insert(request.end(), fill.begin(), fill.end());
    return request;
}

std::expected<bool, PingError> validateReply(std::span<const std::uint8_t> datagram, const ReplyExpectation& expected)
{
    if (datagram.size() < minimumDatagram)
        return std::unexpected(PingError::invalidLength(std::int64_t(datagram.size())));
    // The low four bits count 32-bit words: 0x45 means 20 bytes, 0x46 means 24 and so at least 48
    // in all. Testing the size against the real header length keeps the copy below in bounds.
    std::size_t headerLength = std::size_t(datagram[0] & 0x0F) * 4;
    if ((datagram[0] >> 4) != 4 || datagram[9] != 1 || datagram.size() < headerLength + ICMPHeader::size)
        return std::unexpected(PingError::Case::invalidHeaderOffset);

    ICMPHeader header;
    std::copy_n(datagram.begin() + long(headerLength), ICMPHeader::size, header.bytes.begin());
    auto rest = datagram.subspan(headerLength + ICMPHeader::size);
    if (!std::ranges::equal(header.payload(), expected.fingerprint.bytes()))
        return false;

    auto calculated = KELO_TRY(echoChecksum(header, rest));
    // Read low-order byte first, as echoChecksum sums its words, so the two values compare without
    // swapping.
    auto received = static_cast<std::uint16_t>(wordAt(header.bytes, 2));
    if (received != calculated)
        return std::unexpected(PingError::checksumMismatch(received, calculated));
    if (header.type() != static_cast<std::uint8_t>(ICMPType::EchoReply))
        return std::unexpected(PingError::invalidType(header.type()));
    if (header.code() != 0)
        return std::unexpected(PingError::invalidCode(header.code()));
    if (header.identifierInHostOrder() != expected.identifier)
        return std::unexpected(PingError::identifierMismatch(header.identifierInHostOrder(), expected.identifier));

    auto sequence = header.sequenceNumberInHostOrder();
    if (matchesIndex(expected.sequenceIndex(), sequence))
        return true;
    // Reached only when the current index did not match, so an index that is both current and
    // listed as errored still counts as a reply.
    if (std::ranges::any_of(expected.erroredIndices, [&](std::int64_t index) { return matchesIndex(index, sequence); }))
        return false;
    return std::unexpected(PingError::invalidSequenceIndex(sequence, expected.sequenceIndex()));
}

} // namespace kelo::ping
