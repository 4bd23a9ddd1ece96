// RNIpSecVpn end to end: `kelo --eval` drives a real IKEv2 tunnel between the test bed's two
// charon daemons, with the password in the test bed's keyring.
#include "VpnEvalTest.h"
#include "support/SecretHolders.h"

#include "platform/vpn/charon/CharonNames.h"
#include "platform/vpn/charon/ViciSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kelo::test {
namespace {

TEST_F(VpnEvalTest, connectDisconnectAndRemoveDriveTheTunnel)
{
    // The placeholder keeps the list non-empty, so the later check for no holders fails if the
    // look at the running processes never took place.
    std::vector<std::string> holders { "(not looked)" };
    ChildOptions whileUp;
    // The script logs this same text once the state is 2, so the look for the password happens
    // with the tunnel up. The 500 ms sleep after it keeps kelo alive long enough to be looked at.
    whileUp.marker = "kelo-test: up";
    whileUp.whileRunning = [&](pid_t) { holders = processesHolding(m_password); };
    const auto connected = evaluate(
        "const started = " + connectCall(m_password) + R"(;
        const up = await waitForState(2, 15);
        console.log('kelo-test: up');
        await sleep(500);
        return [started, up.status.state, up.now - up.status.timestamp];)",
        whileUp);
    int state = -1;
    long long skew = 0;
    char started[8] = {};
    // A reply such as [true,2,35] fills all three variables and gives 3; a null in place of a
    // number gives fewer and stops the test here. The width 7 leaves room in the eight bytes of
    // started for the closing zero.
    ASSERT_EQ(std::sscanf(connected.value.c_str(), "[%7[a-z],%d,%lld]", started, &state, &skew), 3) << connected.value;
    EXPECT_STREQ(started, "true");
    EXPECT_EQ(state, 2);
    // The skew is now minus the connected date and may have either sign, so its absolute value is
    // compared.
    EXPECT_LT(std::llabs(skew), 1000) << "the connected date is " << skew << " ms from now";
    EXPECT_EQ(connected.lines, "KeloSeriviceTAG VPN started successfully..\n");
    EXPECT_TRUE(holders.empty()) << "the password is in " << ::testing::PrintToString(holders);
    EXPECT_TRUE(pingThroughTunnel()) << "no echo reply from 198.19.0.1 through the tunnel";

    // The saved configuration: the owner's only, and without the password.
    struct stat status {};
    ASSERT_EQ(::stat(m_configFile.c_str(), &status), 0) << m_configFile;
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto saved = readFile(m_configFile);
    EXPECT_NE(saved.find("ServerAddress=" + server()), std::string::npos) << saved;
    EXPECT_EQ(saved.find(m_password), std::string::npos) << "the password is in the saved configuration";

    // This takes down the tunnel that the first script left up, so it depends on the checks above
    // having passed. With no tunnel the timestamp is -1, not the date of the last connection.
    const auto disconnected = evaluate(R"(
        const stopped = await vpn.disconnect();
        const down = await waitForState(0, 10);
        return [stopped, down.status.state, down.status.timestamp];)");
    EXPECT_EQ(disconnected.value, "[true,0,-1]");
    EXPECT_FALSE(pingThroughTunnel());

    const auto removed = evaluate(R"(
        const removed = await vpn.remove();
        return [removed, await vpn.getStatus()];)");
    EXPECT_EQ(removed.value, R"([true,{"state":0,"timestamp":-1}])");
    EXPECT_EQ(removed.lines, "");
    // The file is expected to go at remove, not at disconnect, which is why its absence is checked
    // only here.
    EXPECT_FALSE(fs::exists(m_configFile));
    // The daemon holds neither the connection nor the secret any more.
    auto daemon = platform::ViciSession::open(platform::ViciSocketLocation::fromEnvironment());
    ASSERT_TRUE(daemon) << daemon.error().description;
    auto connections = daemon->streamedRequest("list-conns", "list-conn");
    ASSERT_TRUE(connections) << connections.error().description;
    // The names at the daemon carry a uid, so this lookup works only while the test and kelo run
    // as the same user.
    const auto names = platform::CharonNames::forUser(::getuid());
    for (const auto& connection : *connections)
        EXPECT_EQ(connection.section(names.connection), nullptr) << "the connection is still loaded";
    auto shared = daemon->request("get-shared", {}, false);
    ASSERT_TRUE(shared) << shared.error().description;
    // This has to stop the test when the list is missing, because the next line dereferences it.
    ASSERT_NE(shared->list("keys"), nullptr);
    EXPECT_THAT(*shared->list("keys"), ::testing::Not(::testing::Contains(names.secret))) << "the secret is still loaded";

    EXPECT_EQ(m_output.find(m_password), std::string::npos) << "the password is in kelo's output";
}

TEST_F(VpnEvalTest, aWrongPasswordNeverConnectsAndEndsDisconnected)
{
    // A true from connect says only that the attempt began, since the password is judged later.
    // The wait for state 1 comes first because the 0 from before the attempt would otherwise
    // satisfy the wait for 0 at once. Both seen lists are searched for 2, so a tunnel that came up
    // briefly and fell again is caught too.
    const auto attempt = evaluate("const started = " + connectCall(m_password + "-wrong") + R"(;
        const trying = await waitForState(1, 5);
        const after = await waitForState(0, 15);
        return [started, trying.seen.includes(2) || after.seen.includes(2), after.status.state];)");
    EXPECT_EQ(attempt.value, "[true,false,0]");
    EXPECT_FALSE(pingThroughTunnel());
}

} // namespace
} // namespace kelo::test
