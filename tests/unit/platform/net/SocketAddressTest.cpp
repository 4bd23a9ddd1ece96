/*
 * Checks the conversion between IPv4 addresses and BSD-style socket address records in both
 * directions. A record starts with its length and family bytes, then two port bytes and the four
 * address bytes, and ends in eight zeros.
 */
#include "platform/net/SocketAddress.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kelo::platform {
namespace {

TEST(SocketAddressTest, IPv4RecordsHaveTheBSDLayout)
{
    const struct {
        std::array<std::uint8_t, 4> address;
        SocketAddressRecord record;
    } cases[] = {
        { { 198, 18, 0, 2 }, { 16, 2, 0, 0, 198, 18, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { { 127, 0, 0, 1 }, { 16, 2, 0, 0, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { { 0, 0, 0, 0 }, { 16, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { { 255, 255, 255, 255 }, { 16, 2, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipv4AddressRecord(c.address), c.record);
        EXPECT_EQ(ipv4AddressOf(c.record), c.address);
    }
}

TEST(SocketAddressTest, OnlyIPv4RecordsHaveAnIPv4Address)
{
    // The port bytes 0x1f90 are 8080; reading the address must ignore them.
    SocketAddressRecord withPort { 16, 2, 0x1f, 0x90, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0 };
    SocketAddressRecord longer(ipv4AddressRecord({ 1, 2, 3, 4 }));
    longer.push_back(0xee);
    SocketAddressRecord ipv6(28, 0);
    ipv6[0] = 28;
    ipv6[1] = addressFamilyIPv6;
    SocketAddressRecord shortened(ipv4AddressRecord({ 1, 2, 3, 4 }));
    shortened.pop_back();

    // A 17-byte record is still read, since the extra byte lies beyond the address. The shortened
    // one has 15 bytes while its first byte still says 16, so the actual size has to be checked
    // too.
    const struct {
        SocketAddressRecord record;
        std::optional<std::array<std::uint8_t, 4>> address;
    } cases[] = {
        { withPort, std::array<std::uint8_t, 4> { 10, 1, 2, 3 } },
        { longer, std::array<std::uint8_t, 4> { 1, 2, 3, 4 } },
        { ipv6, std::nullopt },
        { shortened, std::nullopt },
        { {}, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipv4AddressOf(c.record), c.address) << ::testing::PrintToString(c.record);
}

} // namespace
} // namespace kelo::platform
