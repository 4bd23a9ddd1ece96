// `kelo connect | status | ping | disconnect | remove` end to end against the VPN test bed: the
// words a person reads, the JSON a script reads, and the exit statuses, with the password typed
// on standard input as a password manager would pipe it.
#include "VpnEvalTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

class VpnCommandsTest : public VpnEvalTest {
protected:
    ChildRun kelo(const std::vector<std::string>& arguments, std::string_view input = {})
    {
        ChildOptions options;
        options.input = input;
        options.timeout = std::chrono::seconds(90);
        auto run = runProgram(KELO_PROGRAM, arguments, options);
        m_output += run.out + run.err;
        return run;
    }

    // `kelo ping HOST` inside the client's network namespace, where the tunnel's inner
    // address is routed.
    ChildRun pingFromTheClient(const std::string& host)
    {
        return runProgram("/usr/bin/ip", { "netns", "exec", clientNamespace(), KELO_PROGRAM, "ping", host });
    }
};

TEST_F(VpnCommandsTest, ConnectStatusPingDisconnectAndRemoveSayWhatHappened)
{
    // Unprivileged echo sockets for every group in the client's namespace, as the installed
    // sysctl drop-in sets them on a machine.
    ASSERT_EQ(std::system(("ip netns exec " + clientNamespace() + " sysctl -q -w net.ipv4.ping_group_range='0 2147483647'").c_str()), 0);

    // For a script: one JSON object, exit 0 once the tunnel is up.
    auto connected = kelo({ "connect", server(), user(), "--json" }, m_password + "\n");
    EXPECT_EQ(connected.status, 0) << m_output;
    std::smatch found;
    ASSERT_TRUE(std::regex_match(connected.out, found, std::regex(R"(\{"connected":true,"started":true,"state":2,"timestamp":(\d+)\}\n)")))
        << connected.out;
    EXPECT_EQ(connected.out.find("KeloSeriviceTAG"), std::string::npos) << "the modules' lines belong on standard error";
    EXPECT_NE(connected.err.find("KeloSeriviceTAG VPN started successfully.."), std::string::npos) << connected.err;
    const std::string timestamp = found[1];
    EXPECT_TRUE(pingThroughTunnel());

    auto status = kelo({ "status" });
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(std::regex_match(status.out, std::regex(R"(Connected for 0:00:\d\d \(since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\)\n)"))) << status.out;
    EXPECT_EQ(kelo({ "status", "--json" }).out, "{\"state\":2,\"timestamp\":" + timestamp + "}\n") << "the same tunnel, the same moment";

    auto ping = pingFromTheClient("198.19.0.1");
    EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
    EXPECT_TRUE(std::regex_match(ping.out, std::regex(R"(198\.19\.0\.1: (\d+|< 1) ms\n)"))) << ping.out;

    auto disconnected = kelo({ "disconnect" });
    EXPECT_EQ(disconnected.status, 0) << m_output;
    EXPECT_EQ(disconnected.out, "Disconnected.\n");
    EXPECT_EQ(kelo({ "status" }).out, "Disconnected\n");
    EXPECT_FALSE(pingThroughTunnel());
    auto unanswered = pingFromTheClient("198.19.0.1");
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_EQ(unanswered.out, "198.19.0.1: cannot measure here. The echo request could not be sent.\n") << "no route without the tunnel";

    // The saved profile's server and user again: the password comes from the keyring, nothing
    // is read from standard input.
    auto again = kelo({ "connect", server(), user() }, "not the password\n");
    EXPECT_EQ(again.status, 0) << m_output;
    EXPECT_TRUE(std::regex_match(again.out,
        std::regex("Connecting to " + std::regex_replace(server(), std::regex(R"(\.)"), R"(\.)") + "…\nConnected for 0:00:\\d\\d \\(since [-0-9: ]+\\) to .*\\.\n")))
        << again.out;
    EXPECT_EQ(kelo({ "disconnect" }).status, 0);

    auto removed = kelo({ "remove", "--json" });
    EXPECT_EQ(removed.status, 0) << m_output;
    EXPECT_EQ(removed.out, "{\"removed\":true}\n");
    EXPECT_FALSE(fs::exists(m_configFile));
    auto removedAgain = kelo({ "remove" });
    EXPECT_EQ(removedAgain.status, 1);
    EXPECT_EQ(removedAgain.out, "Could not remove the saved VPN configuration.\n");

    // Nothing saved: the password is read, and a wrong one fails with the server's refusal.
    auto refused = kelo({ "connect", server(), user() }, "not-" + m_password + "\n");
    EXPECT_EQ(refused.status, 1) << m_output;
    EXPECT_EQ(refused.out, "Connecting to " + server() + "…\nThe VPN connection to " + server()
            + " failed: the server refused the user name or the password.\n");
    auto refusedJson = kelo({ "connect", server(), user(), "--json" });
    EXPECT_EQ(refusedJson.status, 1);
    EXPECT_EQ(refusedJson.out, "{\"connected\":false,\"started\":true,\"state\":0,\"timestamp\":-1,\"reason\":\"wrongCredentials\"}\n");
}

} // namespace
} // namespace kelo::test
