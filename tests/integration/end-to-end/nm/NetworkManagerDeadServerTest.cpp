// RNIpSecVpn through NetworkManager when the VPN server dies under an idle tunnel: the test
// bed's server charon is killed (SIGKILL, by its PID) once the exchanges that follow the
// tunnel's coming up (charon-nm's address update) are over, and the case measures how long
// kelo keeps reporting the tunnel up — as long as charon-nm and NetworkManager do not notice
// the dead peer, which only an exchange that goes unanswered shows them. A measurement: the
// slow case, on its own.
#include "NmFaultTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kelo::test {
namespace {

using namespace std::chrono_literals;

// How long the case watches the state after the kill.
constexpr int watchedSeconds = 40; // the half minute a user would wait, and some

using NetworkManagerDeadServerTest = NmFaultTest<>;

TEST_F(NetworkManagerDeadServerTest, measuresHowLongAnIdleTunnelIsReportedUp)
{
    const auto stepped = evaluateWithSteps(tunnelUp() + R"(
        await sleep(2000); // the exchanges after the start are over: the tunnel is idle
        await step('kill-the-server');
        const killed = Date.now();
        let status = await vpn.getStatus();
        const seen = [shown(status)];
        let left = -1;
        while (Date.now() - killed < )" + std::to_string(watchedSeconds) + R"( * 1000) {
            status = await vpn.getStatus();
            if (seen[seen.length - 1] !== shown(status))
                seen.push(shown(status));
            if (status.state !== 2) {
                left = Date.now() - killed;
                break;
            }
            await sleep(250);
        }
        const end = left < 0 ? { status } : await waitForState(0, 10);
        return [started, shown(up.status), left, seen.join(' '), shown(end.status)];)",
        { { "kill-the-server",
            [&] {
                ASSERT_EQ(::kill(serverPid(), SIGKILL), 0);
                ASSERT_TRUE(awaitEnd(serverPid(), 5s)) << "the server daemon did not end";
            } } },
        std::chrono::seconds(watchedSeconds + 60));
    const auto items = jsonItems(stepped.eval.value);
    ASSERT_EQ(items.size(), 5u) << stepped.eval.value << stepped.eval.run.err;
    ASSERT_EQ(items[0], "true");
    const auto up = items[1];
    ASSERT_THAT(up, ::testing::StartsWith("2@")) << "the tunnel did not come up";
    EXPECT_THAT(items[3], ::testing::StartsWith(up)) << "the state changed at the kill itself";
    // Nothing answers behind the tunnel any more.
    EXPECT_FALSE(pingThroughTunnel()) << "an echo reply from behind a dead server";

    const long long left = std::stoll(items[2]);
    figure("nm-dead-server-states", items[3]);
    if (left < 0) {
        figure("nm-dead-server-left-2-after-s", "never (watched " + std::to_string(watchedSeconds) + " s)");
        RecordProperty("measuring", "the state stayed 2 for as long as it was watched");
        EXPECT_EQ(items[4], up) << "the state stayed, but not its moment";
        EXPECT_TRUE(activeAtNetworkManager()) << "kelo reports the tunnel up, NetworkManager does not";
        return;
    }
    figure("nm-dead-server-left-2-after-s", std::to_string(left / 1000));
    // Once NetworkManager has noticed, the tunnel is down for good, with no moment.
    EXPECT_EQ(items[4], "0@-1");
    EXPECT_FALSE(activeAtNetworkManager());
}

} // namespace
} // namespace kelo::test
