// RNIpSecVpn run by ordinary users (vpn-testbed --users: users A and B, each with a keyring of
// their own, sharing the one client daemon; A signs in to the VPN as the bed's user, B with the
// bed's second account): what kelo loads at the daemon carries the uid it runs as — the
// connection and its child "kelo-UID", the EAP secret "kelo-password-UID" — so two users never
// take each other's tunnel, connection or secret. The secret goes at disconnect, the
// connection at remove.
#include "VpnFaultTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kelo::test {
namespace {

class VpnUsers : public VpnFaultTest {
protected:
    void SetUp() override
    {
        VpnFaultTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_asUser = environment("KELO_VPN_AS_USER");
        ASSERT_FALSE(m_asUser.empty()) << "run this under vpn-testbed --users";
        m_uid['a'] = uid_t(std::stoul(environment("KELO_VPN_UID_A")));
        m_uid['b'] = uid_t(std::stoul(environment("KELO_VPN_UID_B")));
    }

    // The script's value, run by `kelo --eval` as user A or B.
    std::string as(char who, const std::string& script)
    {
        auto eval = evaluateInKelo(scriptPrelude + script, {}, { m_asUser, std::string(1, who) });
        m_output += eval.run.out + eval.run.err;
        EXPECT_EQ(eval.run.status, 0) << "as user " << who << ": " << eval.run.err;
        return eval.value;
    }

    std::string connection(char who) { return connectionNameFor(m_uid[who]); }
    std::string secret(char who) { return secretIdFor(m_uid[who]); }

    std::string m_asUser;
    std::map<char, uid_t> m_uid;
};

TEST_F(VpnUsers, theDaemonHoldsAUsersConnectionAndSecretUnderTheirUid)
{
    ASSERT_EQ(as('a', connectAndWaitUp() + "return [started, up.status.state];"), "[true,2]");
    auto daemon = clientDaemon();
    ASSERT_EQ(daemon.error, "");
    ASSERT_TRUE(daemon.holdsConnection(connection('a'))) << daemon.connectionNames();
    const auto& loaded = daemon.connections.at(connection('a'));
    ASSERT_NE(loaded.section("children"), nullptr);
    EXPECT_NE(loaded.section("children")->section(connection('a')), nullptr) << "the child is not named " << connection('a');
    ASSERT_NE(loaded.value("dpd_delay"), nullptr);
    EXPECT_EQ(*loaded.value("dpd_delay"), "10");
    EXPECT_TRUE(daemon.hasEstablishedSA(connection('a')));
    EXPECT_THAT(daemon.secrets, ::testing::Contains(secret('a')));
    EXPECT_FALSE(daemon.holdsConnection("kelo"));
    EXPECT_THAT(daemon.secrets, ::testing::Not(::testing::Contains("kelo-password")));
    EXPECT_TRUE(pingThroughTunnel());

    ASSERT_EQ(as('a', "const stopped = await vpn.disconnect(); return [stopped, (await waitForState(0, 10)).status.state];"), "[true,0]");
    daemon = clientDaemon();
    EXPECT_THAT(daemon.secrets, ::testing::Not(::testing::Contains(secret('a')))) << "the secret stayed after disconnect";
    EXPECT_FALSE(daemon.hasEstablishedSA(connection('a')));

    ASSERT_EQ(as('a', "return await vpn.remove();"), "true");
    daemon = clientDaemon();
    EXPECT_FALSE(daemon.holdsConnection(connection('a'))) << "the connection stayed after remove";
    EXPECT_FALSE(fs::exists(fs::path(environment("KELO_VPN_HOME_A")) / ".config/kelo/vpn.conf"));
}

TEST_F(VpnUsers, twoUsersOfOneDaemonLeaveEachOthersTunnelAlone)
{
    const std::string upReturn = "return [started, up.status.state, up.status.timestamp];";
    const auto upA = as('a', connectAndWaitUp() + upReturn);
    const auto passwordB = readFile(environment("KELO_VPN_PASSWORD_FILE_B"));
    ASSERT_FALSE(passwordB.empty());
    const auto upB = as('b', "const started = await vpn.connect(" + scriptString(server()) + ", "
            + scriptString(environment("KELO_VPN_USER_B")) + ", " + scriptString(passwordB) + ");\n"
            + "const up = await waitForState(2, 20);\n" + upReturn);
    ASSERT_TRUE(upA.starts_with("[true,2,")) << upA;
    ASSERT_TRUE(upB.starts_with("[true,2,")) << upB;
    const auto stampB = upB.substr(upB.rfind(',') + 1);
    auto daemon = clientDaemon();
    ASSERT_EQ(daemon.error, "");
    EXPECT_TRUE(daemon.hasEstablishedSA(connection('a')));
    EXPECT_TRUE(daemon.hasEstablishedSA(connection('b')));
    EXPECT_THAT(daemon.secrets, ::testing::IsSupersetOf({ secret('a'), secret('b') }));

    // A's disconnect and remove take A's, and nothing of B's.
    ASSERT_EQ(as('a', "const stopped = await vpn.disconnect(); return [stopped, (await waitForState(0, 10)).status.state];"), "[true,0]");
    daemon = clientDaemon();
    EXPECT_FALSE(daemon.hasEstablishedSA(connection('a')));
    EXPECT_TRUE(daemon.hasEstablishedSA(connection('b'))) << "A's disconnect ended B's tunnel";
    EXPECT_THAT(daemon.secrets, ::testing::Not(::testing::Contains(secret('a'))));
    EXPECT_THAT(daemon.secrets, ::testing::Contains(secret('b'))) << "A's disconnect took B's secret";
    EXPECT_EQ(as('b', "const s = await vpn.getStatus(); return [s.state, s.timestamp];"), "[2," + stampB);

    ASSERT_EQ(as('a', "return [await vpn.remove(), (await vpn.getStatus()).state];"), "[true,0]");
    daemon = clientDaemon();
    EXPECT_FALSE(daemon.holdsConnection(connection('a')));
    EXPECT_TRUE(daemon.holdsConnection(connection('b'))) << "A's remove took B's connection";
    EXPECT_TRUE(daemon.hasEstablishedSA(connection('b'))) << "A's remove ended B's tunnel";
    EXPECT_EQ(as('b', "const s = await vpn.getStatus(); return [s.state, s.timestamp];"), "[2," + stampB);

    // B's own calls still work on B's tunnel.
    ASSERT_EQ(as('b', "const stopped = await vpn.disconnect(); return [stopped, (await waitForState(0, 10)).status.state, await vpn.remove()];"),
        "[true,0,true]");
    daemon = clientDaemon();
    EXPECT_FALSE(daemon.hasEstablishedSA(connection('b')));
    EXPECT_FALSE(daemon.holdsConnection(connection('b')));
    EXPECT_THAT(daemon.secrets, ::testing::Not(::testing::Contains(secret('b'))));
}

} // namespace
} // namespace kelo::test
