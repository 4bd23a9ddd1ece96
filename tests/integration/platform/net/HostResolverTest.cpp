#include "TestbedTest.h"

#include "platform/net/HostResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include <netdb.h>

namespace kelo::platform {
namespace {

// In the test bed there is no way out, so nothing here reaches a name server.
class HostResolverTest : public test::TestbedTest { };

TEST_F(HostResolverTest, AddressesComeAsRecords)
{
    SocketAddressRecord loopback6(28, 0);
    loopback6[0] = 28;
    loopback6[1] = addressFamilyIPv6;
    loopback6[23] = 1;
    const struct {
        std::string host;
        std::vector<SocketAddressRecord> exactly;
    } cases[] = {
        { "198.18.0.2", { { 16, 2, 0, 0, 198, 18, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0 } } },
        { "127.0.0.1", { ipv4AddressRecord({ 127, 0, 0, 1 }) } },
        { "::1", { loopback6 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveHostAddresses(c.host), c.exactly) << c.host;
}

TEST_F(HostResolverTest, LocalhostHasTheLoopbackAddress)
{
    const auto addresses = resolveHostAddresses("localhost");
    ASSERT_TRUE(addresses.has_value()) << addresses.error().domain << " " << addresses.error().code;
    EXPECT_NE(std::ranges::find(*addresses, ipv4AddressRecord({ 127, 0, 0, 1 })), addresses->end());
    for (const SocketAddressRecord& record : *addresses) {
        ASSERT_GE(record.size(), 2u);
        EXPECT_EQ(record[0], record.size());
        EXPECT_EQ(record.size(), record[1] == addressFamilyIPv4 ? 16u : 28u);
    }
}

TEST_F(HostResolverTest, UnknownNamesFailInTheNetDBDomain)
{
    const struct {
        std::string host;
        std::set<int> codes;
    } cases[] = {
        { "", { EAI_NONAME } },
        // Not the name before the NUL: the name as given, which no resolver can ask.
        { std::string("localhost\0.invalid", 18), { EAI_NONAME } },
        // Asked of a name server it cannot reach: not found or try again, and soon.
        { "no-such-host.invalid", { EAI_NONAME, EAI_AGAIN } },
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const auto addresses = resolveHostAddresses(c.host);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.host;
        ASSERT_FALSE(addresses.has_value()) << c.host;
        EXPECT_EQ(addresses.error().domain, StreamError::NetDB) << c.host;
        EXPECT_TRUE(c.codes.contains(addresses.error().code)) << c.host << ": " << addresses.error().code;
    }
}

} // namespace
} // namespace kelo::platform
