// The server name check over lookups of the test's own (no DNS is asked): which of the
// resolver's answers refuse a start as "server name not found" and which let the service try,
// and that an IP address is never looked up.
#include "platform/vpn/ServerName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <netdb.h>

using namespace kelo::platform;

namespace {

using Answer = std::expected<std::vector<SocketAddressRecord>, StreamError>;

const SocketAddressRecord serverRecord = ipv4AddressRecord({ 198, 18, 10, 1 });

Answer failing(std::int32_t domain, std::int32_t code)
{
    return std::unexpected(StreamError { domain, code });
}

TEST(ServerNameTest, OnlyADefiniteNoSuchNameRefuses)
{
    const struct {
        const char* label;
        Answer answer;
        bool refused;
    } cases[] = {
        { "no such name", failing(StreamError::NetDB, EAI_NONAME), true },
        { "a name without addresses", failing(StreamError::NetDB, EAI_NODATA), true },
        { "a temporary failure: no DNS server answered", failing(StreamError::NetDB, EAI_AGAIN), false },
        { "a resolver that failed for good", failing(StreamError::NetDB, EAI_FAIL), false },
        { "the system failed underneath", failing(StreamError::POSIX, EIO), false },
        { "an error number that happens to be EAI_NONAME's value", failing(StreamError::POSIX, EAI_NONAME), false },
        { "the name's addresses", Answer(std::vector<SocketAddressRecord> { serverRecord }), false },
        { "no address of a family a service can use", Answer(std::vector<SocketAddressRecord>()), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> asked;
        const auto checked = checkServerName("vpn.example.net", [&](const std::string& host) {
            asked.push_back(host);
            return c.answer;
        });

        EXPECT_EQ(asked, std::vector<std::string> { "vpn.example.net" });
        ASSERT_EQ(checked.has_value(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(checked.error().reason, VPNFailureReason::ServerNameNotFound);
            EXPECT_EQ(checked.error().code, VPNErrorCode::ConnectionFailed);
            EXPECT_EQ(checked.error().description, "The VPN server name \"vpn.example.net\" was not found");
        }
    }
}

TEST(ServerNameTest, AnIPAddressIsNeverLookedUp)
{
    for (const std::string address : { "198.18.10.1", "2001:db8::1", "::ffff:198.18.10.1" }) {
        SCOPED_TRACE(address);
        bool asked = false;
        EXPECT_TRUE(checkServerName(address, [&](const std::string&) {
            asked = true;
            return failing(StreamError::NetDB, EAI_NONAME);
        }).has_value());
        EXPECT_FALSE(asked);
    }
}

// A resolver that does not answer by the deadline is no answer: the service tries the name.
// The lookup is let go once the check has returned, and the test waits for it to end.
TEST(ServerNameTest, ALookupWithoutAnAnswerByTheDeadlineLetsTheServiceTry)
{
    std::promise<void> release;
    auto ended = std::make_shared<std::promise<void>>();
    auto endedFuture = ended->get_future();
    const auto checked = checkServerName("vpn.example.net", [released = release.get_future().share(), ended](const std::string&) {
        released.wait();
        ended->set_value();
        return failing(StreamError::NetDB, EAI_NONAME);
    }, std::chrono::milliseconds(50));
    release.set_value();
    endedFuture.wait();

    EXPECT_TRUE(checked.has_value()) << checked.error().description;
}

} // namespace
