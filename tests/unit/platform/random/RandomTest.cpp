/*
 * Draws many random values and checks their form and spread. The generators have no fixed seed
 * here, so the tests assert only properties whose failure by chance is negligible.
 */
#include "platform/random/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>

namespace kelo::platform {
namespace {

constexpr int draws = 1000;

TEST(RandomTest, RandomBitsAreDistinctAndUseAllSixtyFourBits)
{
    std::set<std::uint64_t> seen;
    // anySet gathers ones by OR and allSet loses them by AND. A bit stuck at 0 stays clear in
    // anySet, and one stuck at 1 stays set in allSet.
    std::uint64_t anySet = 0;
    std::uint64_t allSet = ~std::uint64_t{0};
    for (int i = 0; i < draws; ++i) {
        const auto bits = randomBits();
        seen.insert(bits);
        anySet |= bits;
        allSet &= bits;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(draws));
    // Each bit position is 0 in all draws, or 1 in all, with probability 2^-1000.
    EXPECT_EQ(anySet, ~std::uint64_t{0});
    EXPECT_EQ(allSet, 0u);
}

TEST(RandomTest, UuidsAreDistinctVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < draws; ++i) {
        const auto uuid = Uuid::random();
        // The high four bits of byte 6 hold the version, 4, and the top two bits of byte 8 hold
        // the variant, binary 10.
        EXPECT_EQ(uuid.bytes()[6] & 0xf0, 0x40) << uuid.toString();
        EXPECT_EQ(uuid.bytes()[8] & 0xc0, 0x80) << uuid.toString();
        seen.insert(uuid.toString());
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(draws));
}

TEST(RandomTest, UuidTextIsUppercaseGroupsOfItsBytes)
{
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 100; ++i) {
        const auto uuid = Uuid::random();
        const auto text = uuid.toString();
        ASSERT_TRUE(std::regex_match(text, form)) << text;

        std::string digits;
        for (const char c : text)
            if (c != '-')
                digits += c;
        // Each byte is two digits once the dashes are gone: byte 3 is read from digits 6 and 7.
        for (std::size_t byte = 0; byte < uuid.bytes().size(); ++byte)
            EXPECT_EQ(std::stoi(digits.substr(2 * byte, 2), nullptr, 16), uuid.bytes()[byte])
                << text << " byte " << byte;
    }
}

TEST(RandomTest, UuidEqualityFollowsBytes)
{
    const auto uuid = Uuid::random();
    const auto copy = uuid;
    const auto other = Uuid::random();
    EXPECT_EQ(copy, uuid);
    EXPECT_NE(other, uuid);
    EXPECT_NE(other.bytes(), uuid.bytes());
}

} // namespace
} // namespace kelo::platform
