// The VICI codec: the exact bytes of a known message, round trips, the limits either way, and
// every fault of a packet that must be refused rather than half-read.
#include "platform/vpn/charon/ViciMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelo::platform;
using namespace std::string_literals;

namespace {

// A key/value element written by hand: type 3, u8 name length, name, u16 BE value length, value.
std::string keyValueElement(const std::string& key, std::size_t valueSize)
{
    // The casts keep one byte each, so a key of more than 255 bytes or a value of more than 65535
    // would get a wrong length. A value size of 258 gives the bytes 01 and 02.
    return "\x03"s + char(key.size()) + key + char(valueSize >> 8) + char(valueSize & 0xff) + std::string(valueSize, 'v');
}

// The body (no length prefix) of a command response of exactly `size` bytes: one type byte
// and key/value elements with empty names.
std::string responseBodyOfSize(std::size_t size)
{
    std::string body = "\x01";
    // An element with an empty name costs 4 bytes plus at most 65535 of value. For a size of
    // 524288 the loop adds seven full elements, leaving 65514 bytes, which the last element fills
    // with a value of 65510. The sizes are unsigned, so at least 4 bytes must be left at the end
    // or the last value size would wrap around.
    while (size - body.size() > 4 + 0xffff)
        body += keyValueElement("", 0xffff);
    return body + keyValueElement("", size - body.size() - 4);
}

// `depth` sections, each inside the one before.
ViciSection nested(int depth)
{
    ViciSection innermost;
    innermost.add("leaf", "1");
    // Builds from the inside out: each pass moves what there is so far into a new section. A depth
    // of 2 gives s { s { leaf = 1 } }, and 0 gives the bare leaf.
    for (int i = 0; i < depth; ++i)
        innermost = ViciSection().addSection("s", std::move(innermost));
    return innermost;
}

} // namespace

TEST(ViciMessage, EncodesTheWireFormatByteForByte)
{
    ViciSection message;
    message.add("k", "v").addList("l", { "a", "bc" }).addSection("s", ViciSection().add("x", ""));

    const auto encoded = encodePacket({ ViciPacketType::CommandRequest, "cmd", message });

    // The 33 are 5 bytes for type and name, 6 for the key/value, 13 for the list and 9 for the
    // section. The literals are split because a hex escape takes in every hex digit that follows,
    // the c of cmd included; the s suffix keeps the zero bytes, at which a plain C string would
    // end.
    const std::string expected = "\x00\x00\x00\x21"s // length of what follows: 33
                                 "\x00"s "\x03" "cmd" // command request, named
                                 "\x03" "\x01" "k" "\x00\x01" "v"s
                                 "\x04" "\x01" "l" "\x05" "\x00\x01" "a" "\x05" "\x00\x02" "bc" "\x06"s
                                 "\x01" "\x01" "s" "\x03" "\x01" "x" "\x00\x00" "\x02"s;
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    EXPECT_EQ(*encoded, expected);
}

TEST(ViciMessage, LengthsAreBigEndian)
{
    // 258 is 0x0102: its two bytes differ, so a swapped order would show.
    const auto encoded = encodePacket({ ViciPacketType::CommandResponse, "", ViciSection().add("", std::string(258, 'v')) });

    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    // 263 = type 1 + element 1 + name length 1 + value length 2 + 258; unnamed, so no name.
    EXPECT_EQ(encoded->substr(0, 10), "\x00\x00\x01\x07" "\x01" "\x03" "\x00" "\x01\x02" "v"s);
}

TEST(ViciMessage, RoundTripsEveryPacketTypeWithBinaryAndEmptyParts)
{
    // Names of 255 and values of 65535 bytes are the longest the length fields can hold. The
    // second `binary` shows that duplicates are neither merged nor moved.
    ViciSection message;
    message.add("binary", "\0a\0\xff\0"s)
        .add("", "")
        .add(std::string(255, 'n'), std::string(0xffff, '\0'))
        .addList("empty list", {})
        .addList("items", { "", "\0"s, "two words" })
        .addSection("empty section", {})
        .addSection("outer", ViciSection().add("k", "v").addSection("inner", ViciSection().addList("l", { "x" })))
        .add("binary", "repeated names keep their place");

    // Counts through the numeric values, so it covers every type only while they run from 0
    // without gaps and Event is the highest.
    for (int type = 0; type <= int(ViciPacketType::Event); ++type) {
        // An unnamed packet carries no name on the wire, so it has to start with an empty one for
        // the comparison below to hold.
        const ViciPacket packet { ViciPacketType(type), isNamed(ViciPacketType(type)) ? "name\0d"s : "", message };
        const auto encoded = encodePacket(packet);
        ASSERT_TRUE(encoded.has_value()) << encoded.error();

        // decodePacket takes the body alone, so the 4 bytes of the length prefix are cut off
        // first.
        const auto decoded = decodePacket(std::string_view(*encoded).substr(4));
        ASSERT_TRUE(decoded.has_value()) << "type " << type << ": " << decoded.error();
        EXPECT_EQ(decoded->type, packet.type);
        EXPECT_EQ(decoded->name, packet.name);
        EXPECT_EQ(decoded->message, message) << "type " << type;
    }
}

TEST(ViciMessage, OnlyTheNamedTypesCarryAName)
{
    for (auto type : { ViciPacketType::CommandRequest, ViciPacketType::EventRegister, ViciPacketType::EventUnregister, ViciPacketType::Event })
        EXPECT_TRUE(isNamed(type)) << int(type);
    for (auto type : { ViciPacketType::CommandResponse, ViciPacketType::CommandUnknown, ViciPacketType::EventConfirm, ViciPacketType::EventUnknown })
        EXPECT_FALSE(isNamed(type)) << int(type);
}

TEST(ViciMessage, PacketsUpToTheLimitPassBothWays)
{
    const auto body = responseBodyOfSize(viciPacketLimit);
    const auto decoded = decodePacket(body);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();

    // Encoding what was decoded must give back the same bytes. The prefix does not count towards
    // the limit.
    const auto encoded = encodePacket(*decoded);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    EXPECT_EQ(encoded->substr(4), body);
}

TEST(ViciMessage, EncodingRefusesWhatTheWireCannotCarry)
{
    // Each is one byte more than its length field can express: 255 for a u8, 65535 for a u16.
    const std::string longName(256, 'n');
    const std::string longValue(0x10000, 'v');
    // Starts from a message that exactly fills the limit of 524288 and adds an empty element of 4
    // bytes, hence the 524292 in the last case.
    auto oversized = *decodePacket(responseBodyOfSize(viciPacketLimit));
    oversized.message.add("", "");

    const struct {
        const char* label;
        ViciPacket packet;
        const char* fault;
    } cases[] = {
        { "packet name", { ViciPacketType::CommandRequest, longName, {} }, "longer than 255 bytes" },
        { "key", { ViciPacketType::CommandResponse, "", ViciSection().add(longName, "") }, "longer than 255 bytes" },
        { "list name", { ViciPacketType::CommandResponse, "", ViciSection().addList(longName, {}) }, "longer than 255 bytes" },
        { "nested section name", { ViciPacketType::CommandResponse, "", ViciSection().addSection("s", ViciSection().addSection(longName, {})) }, "longer than 255 bytes" },
        { "value", { ViciPacketType::CommandResponse, "", ViciSection().add("k", longValue) }, "65536 bytes is longer than 65535" },
        { "list item", { ViciPacketType::CommandResponse, "", ViciSection().addList("l", { "", longValue }) }, "65536 bytes is longer than 65535" },
        { "packet", oversized, "524292 bytes is longer than 524288" },
    };
    for (const auto& c : cases) {
        const auto encoded = encodePacket(c.packet);
        ASSERT_FALSE(encoded.has_value()) << c.label;
        EXPECT_NE(encoded.error().find(c.fault), std::string::npos) << c.label << ": " << encoded.error();
    }
}

TEST(ViciMessage, DecodingRefusesEveryMalformedPacket)
{
    // The encoder is expected to accept 65 levels as well; that is how the test gets the bytes
    // which the decoder must refuse.
    const auto deepest = encodePacket({ ViciPacketType::CommandResponse, "", nested(64) });
    const auto tooDeep = encodePacket({ ViciPacketType::CommandResponse, "", nested(65) });
    ASSERT_TRUE(deepest && tooDeep);
    ASSERT_TRUE(decodePacket(deepest->substr(4)).has_value()) << "64 levels are allowed";

    // In `value past the end` the bytes read: response, key/value, a name of 1 byte, k, then a
    // length of 5 with only 3 bytes after it. Packets with zero bytes need the s suffix, or they
    // would be cut at the first zero.
    const struct {
        const char* label;
        std::string packet;
        const char* fault;
    } cases[] = {
        { "empty", "", "the packet is empty" },
        { "unknown packet type", "\x08", "packet type 8 is unknown" },
        { "named type without its name length", "\x00"s, "ends in the middle" },
        { "name past the end", "\x07\x05" "abc", "a length of 5 runs past its end" },
        { "value length cut short", "\x01\x03\x01" "k" "\x00"s, "ends in the middle" },
        { "value past the end", "\x01\x03\x01" "k" "\x00\x05" "abc"s, "a length of 5 runs past its end" },
        { "unknown element type", "\x01\x07\x01" "k", "element type 7 where a key" },
        { "list item outside a list", "\x01\x05\x01" "k" "\x00\x00"s, "element type 5 where a key" },
        { "section end without a start", "\x01\x03\x01" "k" "\x00\x00" "\x02"s, "closes a section it never opened" },
        { "unclosed section", "\x01\x01\x01" "s" "\x03\x01" "k" "\x00\x00"s, "a section is never closed" },
        { "unclosed list", "\x01\x04\x01" "l" "\x05\x00\x01" "a"s, "a list is never closed" },
        { "key/value inside a list", "\x01\x04\x01" "l" "\x03\x01" "k" "\x00\x00\x06"s, "element type 3 inside a list" },
        { "section end inside a list", "\x01\x01\x01" "s" "\x04\x01" "l" "\x02"s, "element type 2 inside a list" },
        { "nesting deeper than the limit", tooDeep->substr(4), "nest deeper than 64" },
        { "packet over the limit", responseBodyOfSize(viciPacketLimit + 1), "524289 bytes is longer than 524288" },
    };
    for (const auto& c : cases) {
        const auto decoded = decodePacket(c.packet);
        ASSERT_FALSE(decoded.has_value()) << c.label;
        EXPECT_NE(decoded.error().find(c.fault), std::string::npos) << c.label << ": " << decoded.error();
    }
}

TEST(ViciMessage, LookupsAnswerTheFirstEntryOfThatNameAndKind)
{
    // The list and the section named x come before the values, so a lookup that stopped at the
    // first x of whatever kind would miss `first`.
    ViciSection message;
    message.addList("x", { "the list" })
        .addSection("x", ViciSection().add("k", "the section"))
        .add("x", "first")
        .add("x", "second")
        .addList("x", { "second list" })
        .addSection("y", {})
        .addList("z", {});

    ASSERT_NE(message.value("x"), nullptr);
    EXPECT_EQ(*message.value("x"), "first");
    ASSERT_NE(message.list("x"), nullptr);
    EXPECT_EQ(*message.list("x"), std::vector<std::string> { "the list" });
    ASSERT_NE(message.section("x"), nullptr);
    EXPECT_EQ(*message.section("x"), ViciSection().add("k", "the section"));

    // A name that exists only as another kind counts as absent, while an empty section or list is
    // found and gives a pointer that is not null.
    EXPECT_EQ(message.value("y"), nullptr);
    EXPECT_EQ(message.list("y"), nullptr);
    ASSERT_NE(message.section("y"), nullptr);
    EXPECT_TRUE(message.section("y")->entries.empty());
    EXPECT_EQ(message.section("z"), nullptr);
    ASSERT_NE(message.list("z"), nullptr);
    EXPECT_EQ(message.value("missing"), nullptr);
    EXPECT_EQ(message.value("X"), nullptr);
}
