// Echo requests, checksums and reply validation over byte fixtures.
#include "ping/EchoPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace kelo::ping;
using kelo::platform::Uuid;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Uuid fingerprint = Uuid::version4({ 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f });
// Differs from `fingerprint` in the last byte only, 0x1f against 0x0f, so a comparison that stops
// short of all 16 bytes would take this sender for ours.
const Uuid stranger = Uuid::version4({ 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x1f });

// The one's-complement sum of a message's 16-bit words, as RFC 1071 checks it.
std::uint16_t onesComplementSum(const Bytes& message)
{
    // Words are read low byte first, the order in which `storeChecksum` writes the checksum. The
    // loop bound leaves out a trailing odd byte, so this is meant for messages of even length.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < message.size(); i += 2)
        sum += std::uint64_t(message[i]) | std::uint64_t(message[i + 1]) << 8;
    // Folds the carries back in: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF. It loops because adding the
    // carry can overflow 16 bits again.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(sum);
}

// Recomputes the checksum of the ICMP message that starts at offset `at`, behind the IPv4 header,
// and stores it low byte first. It has to return void because ASSERT_TRUE leaves the function with
// a plain return; the field then stays zero.
void storeChecksum(Bytes& message, std::size_t at)
{
    message[at + 2] = message[at + 3] = 0;
    ICMPHeader header;
    std::copy_n(message.begin() + long(at), ICMPHeader::size, header.bytes.begin());
    auto checksum = echoChecksum(header, std::span(message).subspan(at + ICMPHeader::size));
    ASSERT_TRUE(checksum) << checksum.error().description();
    message[at + 2] = std::uint8_t(*checksum);
    message[at + 3] = std::uint8_t(*checksum >> 8);
}

// An IPv4 datagram carrying an echo reply of ours: 20-byte header, protocol 1.
Bytes replyDatagram(std::uint16_t identifier, std::uint16_t sequence, const Uuid& from = fingerprint, std::int64_t payloadSize = 16)
{
    Bytes message = buildEchoRequest(identifier, sequence, from, payloadSize).value();
    // Changing the type from 8 to 0 makes the request's checksum stale, which is why it is
    // computed again once the message sits in the datagram.
    message[0] = 0; // echo reply
    // 0x45 is version 4 with a header of 5 words, 5 * 4 = 20 bytes. The header's own checksum,
    // bytes 10 and 11, stays zero.
    Bytes datagram = { 0x45, 0, 0, 0, 0, 0, 0, 0, 64, 1, 0, 0, 198, 18, 0, 2, 198, 18, 0, 1 };
    datagram.resize(datagram.size() + message.size());
    std::ranges::copy(message, datagram.end() - long(message.size()));
    // The total length goes high byte first: with the default payload it is 20 + 8 + 16 = 44,
    // stored as 0 and 44.
    datagram[2] = std::uint8_t(datagram.size() >> 8);
    datagram[3] = std::uint8_t(datagram.size());
    storeChecksum(datagram, 20);
    return datagram;
}

struct Pinger {
    std::uint16_t identifier = 0x1234;
    std::int64_t index = 5;
    // Indices of requests that already ended in an error. A reply to one of them yields false,
    // where another old sequence number yields an error.
    std::vector<std::int64_t> errored;
    std::expected<bool, PingError> validate(const Bytes& datagram) const
    {
        // The index is passed as a function that reads the member when called, not as a number.
        return validateReply(datagram, { identifier, fingerprint, [this] { return index; }, errored });
    }
};

// The outcome as text, so that a failure shows what came instead.
std::string describe(const std::expected<bool, PingError>& outcome)
{
    return outcome ? (*outcome ? "true" : "false") : outcome.error().description();
}

} // namespace

TEST(EchoRequest, LayoutChecksumAndFill)
{
    // All three sizes give 8 + 16 = 24 bytes: the fingerprint is written in full even when the
    // requested payload is smaller, and no fill follows it.
    for (std::int64_t payloadSize : { 16, 0, -5 }) {
        auto request = buildEchoRequest(0x1234, 1, fingerprint, payloadSize);
        ASSERT_TRUE(request);
        ASSERT_EQ(request->size(), 24u) << payloadSize;
        EXPECT_EQ((*request)[0], 8);
        EXPECT_EQ((*request)[1], 0);
        // Identifier and sequence number are stored high byte first.
        EXPECT_EQ(Bytes(request->begin() + 4, request->begin() + 8), (Bytes { 0x12, 0x34, 0x00, 0x01 }));
        EXPECT_TRUE(std::equal(request->begin() + 8, request->end(), fingerprint.bytes().begin()));
        EXPECT_EQ(onesComplementSum(*request), 0xFFFF) << "the checksum does not complete the message's sum";
    }

    // A payload of 56 leaves 56 - 16 = 40 bytes of fill behind the fingerprint, from byte 24 to
    // the end of the 64-byte message.
    auto first = buildEchoRequest(7, 2, fingerprint, 56).value();
    auto second = buildEchoRequest(7, 2, fingerprint, 56).value();
    ASSERT_EQ(first.size(), 64u);
    EXPECT_NE(Bytes(first.begin() + 24, first.end()), Bytes(second.begin() + 24, second.end())) << "fill must be drawn anew";
    EXPECT_EQ(onesComplementSum(first), 0xFFFF);

    // 17 would leave a single byte of fill and so a message that does not divide into 16-bit
    // words; 18 leaves two and passes.
    EXPECT_EQ(buildEchoRequest(7, 2, fingerprint, 17).error(), PingError(PingError::Case::unexpectedPayloadLength));
    EXPECT_EQ(buildEchoRequest(7, 2, fingerprint, 18)->size(), 26u);
}

TEST(EchoChecksum, RefusesOddLengthsAndAZeroChecksum)
{
    ICMPHeader header;
    header.bytes[0] = 8;
    std::array<std::uint8_t, 1> odd { 1 };
    EXPECT_EQ(echoChecksum(header, odd).error(), PingError(PingError::Case::unexpectedPayloadLength));

    // Fill that brings the folded sum to 0xFFFF, whose checksum would be 0.
    std::array<std::uint8_t, 2> fill { 0xF7, 0xFF }; // 0xFFF7 + 0x0008 = 0xFFFF
    EXPECT_EQ(echoChecksum(header, fill).error(), PingError(PingError::Case::checksumOutOfBounds));

    // Whatever the checksum field holds does not count.
    auto before = echoChecksum(header, {});
    header.bytes[2] = 0xAB;
    EXPECT_EQ(echoChecksum(header, {}), before);
}

// Most rows spoil a valid reply in one place and name the result that must come back. The row with
// a foreign fingerprint, a bad checksum and type 3 fixes the order: it yields false, so the sender
// is compared before the checksum and the type.
TEST(ValidateReply, ChecksInTheirOrder)
{
    using Case = PingError::Case;
    auto valid = replyDatagram(0x1234, 5);
    auto withFill = replyDatagram(0x1234, 5, fingerprint, 18);

    // The datagram is taken by value, so each row alters its own copy. `fixChecksum` is for
    // changes that should be caught by a later check; with the old checksum left in place, a
    // mismatch could be reported instead.
    auto mutate = [](Bytes datagram, auto change, bool fixChecksum = false) {
        change(datagram);
        if (fixChecksum)
            storeChecksum(datagram, std::size_t(datagram[0] & 0x0F) * 4);
        return datagram;
    };
    auto zeroChecksum = [&] {
        // Fill that brings the message's folded sum (checksum field as zero) to 0xFFFF.
        Bytes datagram = replyDatagram(0x1234, 5, fingerprint, 18);
        // Bytes 22 and 23 are the checksum field, 44 and 45 the two bytes of fill, at 20 + 8 + 16.
        // With both zeroed, the sum covers everything else, and 0xFFFF minus that sum is the word
        // that completes it without a carry.
        datagram[22] = datagram[23] = datagram[44] = datagram[45] = 0;
        std::uint16_t word = std::uint16_t(0xFFFF - onesComplementSum(Bytes(datagram.begin() + 20, datagram.end())));
        datagram[44] = std::uint8_t(word);
        datagram[45] = std::uint8_t(word >> 8);
        return datagram;
    }();

    struct Row {
        const char* name;
        Bytes datagram;
        std::expected<bool, PingError> expected;
    };
    // Offsets into the datagram: 20 type, 21 code, 22 checksum, 24 identifier, 26 sequence number,
    // 28 to 43 fingerprint. 43 bytes is thus one short of the smallest reply of ours.
    const Row rows[] = {
        { "valid", valid, true },
        { "43 bytes", Bytes(valid.begin(), valid.begin() + 43), std::unexpected(PingError::invalidLength(43)) },
        { "header of 6 words", mutate(valid, [](Bytes& d) { d[0] = 0x46; }), std::unexpected(Case::invalidHeaderOffset) },
        { "version 6", mutate(valid, [](Bytes& d) { d[0] = 0x65; }), std::unexpected(Case::invalidHeaderOffset) },
        { "UDP", mutate(valid, [](Bytes& d) { d[9] = 17; }), std::unexpected(Case::invalidHeaderOffset) },
        { "another sender", replyDatagram(0x1234, 5, stranger), false },
        { "another sender, broken", mutate(replyDatagram(0x1234, 5, stranger), [](Bytes& d) { d[22] ^= 1; d[20] = 3; }), false },
        { "flipped fingerprint bit", mutate(valid, [](Bytes& d) { d[30] ^= 0x04; }), false },
        { "our own request", mutate(valid, [](Bytes& d) { d[20] = 8; }, true), std::unexpected(PingError::invalidType(8)) },
        { "code 1", mutate(valid, [](Bytes& d) { d[21] = 1; }, true), std::unexpected(PingError::invalidCode(1)) },
        { "identifier 0x1235", replyDatagram(0x1235, 5), std::unexpected(PingError::identifierMismatch(0x1235, 0x1234)) },
        { "odd message", mutate(valid, [](Bytes& d) { d.push_back(0); }), std::unexpected(Case::unexpectedPayloadLength) },
        { "checksum would be 0", zeroChecksum, std::unexpected(Case::checksumOutOfBounds) },
        { "sequence 4, not failed", replyDatagram(0x1234, 4), std::unexpected(PingError::invalidSequenceIndex(4, 5)) },
    };
    Pinger pinger;
    for (const auto& row : rows)
        EXPECT_EQ(describe(pinger.validate(row.datagram)), describe(row.expected)) << row.name;

    // One flipped bit in the fill or the identifier fails the checksum before anything else.
    for (auto flipped : { mutate(withFill, [](Bytes& d) { d[45] ^= 0x01; }), mutate(valid, [](Bytes& d) { d[25] ^= 0x01; }) }) {
        auto result = pinger.validate(flipped);
        // Stops here if a value came back, since `error()` may be called only on a result that
        // holds an error.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Case::checksumMismatch) << result.error().description();
        EXPECT_EQ(result.error().first(), flipped[22] | flipped[23] << 8) << "the received checksum is reported as stored";
    }
}

TEST(ValidateReply, SequenceNumbersAgainstTheIndexAndTheFailedOnes)
{
    struct Row {
        std::int64_t index;
        std::vector<std::int64_t> errored;
        std::uint16_t sequence;
        std::expected<bool, PingError> expected;
    };
    // Index 65541 has the low 16 bits 5, so a reply numbered 5 is current. The failed list holds
    // the full 65540, and a reply numbered 4 must still be matched to it.
    const Row rows[] = {
        { 5, {}, 5, true },
        { 5, { 4 }, 4, false },
        { 5, { 1, 2 }, 4, std::unexpected(PingError::invalidSequenceIndex(4, 5)) },
        { 65536 + 5, {}, 5, true }, // the wire keeps the index's low 16 bits
        { 65536 + 5, { 65536 + 4 }, 4, false },
        { 0, {}, 0, true },
    };
    for (const auto& row : rows) {
        Pinger pinger { 0x1234, row.index, row.errored };
        EXPECT_EQ(describe(pinger.validate(replyDatagram(0x1234, row.sequence))), describe(row.expected))
            << "index " << row.index << " reply " << row.sequence;
    }
}

TEST(PingError, EqualityFollowsCaseAndValues)
{
    EXPECT_NE(PingError::invalidLength(5), PingError::invalidLength(6));
    EXPECT_EQ(PingError::invalidLength(5), PingError::invalidLength(5));
    EXPECT_EQ(PingError(PingError::Case::responseTimeout), PingError(PingError::Case::responseTimeout));
    EXPECT_NE(PingError(PingError::Case::responseTimeout), PingError(PingError::Case::requestTimeout));
    // The two values are not interchangeable: the first is the identifier received, the second the
    // one expected.
    EXPECT_NE(PingError::identifierMismatch(1, 2), PingError::identifierMismatch(2, 1));
    EXPECT_EQ(PingError::checksumMismatch(3, 4).description(), "checksumMismatch(received: 3, calculated: 4)");
}

TEST(ICMPType, FromRawValue)
{
    EXPECT_EQ(icmpTypeFromRawValue(0), ICMPType::EchoReply);
    EXPECT_EQ(icmpTypeFromRawValue(8), ICMPType::EchoRequest);
    // A type that the enumeration does not list must come back empty, not as a cast value.
    EXPECT_EQ(icmpTypeFromRawValue(3), std::nullopt);
}
