// RNIpSecVpn when the VPN server dies with the tunnel up (the test kills the server's daemon,
// SIGKILL): nothing tells the client, so only its dead peer detection can notice. kelo's
// connection asks the daemon to probe the server after 10 s without traffic (dpd_delay), and
// kelo itself ends a tunnel whose exchange the server has left unanswered for long (about
// 15-20 s) rather than wait out the daemon's retransmits (minutes): status leaves "connected"
// within about 40 s and ends at 0, and the daemon has the dead tunnel established no more.
#include "VpnFaultTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace kelo::test {
namespace {

using VpnDeadPeer = VpnFaultTest;

TEST_F(VpnDeadPeer, aServerThatDiedEndsTheTunnelWithinFortySeconds)
{
    const auto run = evaluateStepped(connectAndWaitUp() + R"(
        await step('kill');
        const t = Date.now();
        const seen = [];
        let leftMs = -1, downMs = -1;
        while (Date.now() - t < 75000) {
            const status = await vpn.getStatus();
            if (seen[seen.length - 1] !== status.state)
                seen.push(status.state);
            if (status.state !== 2 && leftMs < 0)
                leftMs = Date.now() - t;
            if (status.state === 0) {
                downMs = Date.now() - t;
                break;
            }
            await sleep(200);
        }
        return { started, upState: up.status.state, leftMs, downMs, seen: seen.join('') };)",
        { { "kill",
            [&] {
                EXPECT_TRUE(clientDaemon().hasEstablishedSA(connectionNameFor(::getuid())));
                killServerDaemon();
            } } },
        std::chrono::seconds(110));
    const auto& value = run.eval.value;
    ASSERT_EQ(jsonField(value, "started"), "true") << value;
    ASSERT_EQ(jsonNumber(value, "upState"), 2) << value;
    const auto leftMs = jsonNumber(value, "leftMs");
    const auto downMs = jsonNumber(value, "downMs");
    auto seconds = [](long long ms) { return ms < 0 ? std::string("never") : std::to_string(ms / 1000.0); };
    figure("dead-server-left-connected-s", seconds(leftMs));
    figure("dead-server-down-s", seconds(downMs));
    EXPECT_GE(leftMs, 0) << "status still said connected 75 s after the server died: " << value;
    EXPECT_LE(leftMs, 40000) << value;
    EXPECT_GE(downMs, 0) << "status never came to 0: " << value;
    EXPECT_TRUE(jsonField(value, "seen").ends_with("0\"")) << value;

    // kelo ended the SA itself: the daemon alone would have kept it up through minutes of
    // retransmits.
    const auto daemon = clientDaemon();
    ASSERT_EQ(daemon.error, "");
    EXPECT_FALSE(daemon.hasEstablishedSA(connectionNameFor(::getuid()))) << "the dead tunnel is still established at the daemon";
    EXPECT_FALSE(pingThroughTunnel());
}

} // namespace
} // namespace kelo::test
