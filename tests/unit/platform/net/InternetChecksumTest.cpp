#include "platform/net/InternetChecksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kelo::platform {
namespace {

TEST(InternetChecksumTest, KnownSums)
{
    const struct {
        std::vector<std::uint8_t> bytes;
        std::uint16_t checksum;
    } cases[] = {
        { {}, 0xffff },
        { { 0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7 }, 0x220d }, // RFC 1071's example (sum 0xddf2)
        { { 0xff, 0xff, 0xff, 0xff }, 0x0000 }, // carries fold back in: 0xffff + 0xffff
        { { 0x12 }, 0xedff }, // an odd last byte is the high byte of a word
        { { 0x12, 0x34, 0x56 }, 0x97cb },
        // an IPv4 header, checksum field zero: UDP, 192.168.0.1 to 192.168.0.199, 115 bytes
        { { 0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7 },
            0xb861 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(internetChecksum(c.bytes), c.checksum) << ::testing::PrintToString(c.bytes);
}

TEST(InternetChecksumTest, StoredChecksumMakesTheSumZero)
{
    for (std::vector<std::uint8_t> message : { std::vector<std::uint8_t> { 8, 0, 0, 0, 0x12, 0x34, 0, 1, 'k', 'e', 'l', 'o' },
             std::vector<std::uint8_t> { 8, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x80 } }) {
        const std::uint16_t checksum = internetChecksum(message);
        message[2] = std::uint8_t(checksum >> 8);
        message[3] = std::uint8_t(checksum);
        EXPECT_EQ(internetChecksum(message), 0) << ::testing::PrintToString(message);
    }
}

} // namespace
} // namespace kelo::platform
