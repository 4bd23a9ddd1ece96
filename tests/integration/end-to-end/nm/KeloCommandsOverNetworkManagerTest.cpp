// `kelo connect | status | disconnect | remove` as the NetworkManager test bed's ordinary user
// A, with polkit deciding: the words and exit statuses a desktop user meets at a terminal.
#include "nm/NmTestbed.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

class KeloCommandsOverNetworkManagerTest : public NmTestbedTest<> {
protected:
    ChildRun kelo(const std::vector<std::string>& arguments, std::string_view input = {})
    {
        std::vector<std::string> command { KELO_PROGRAM };
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto run = runAsUser(NmUser::A, command, input, std::chrono::seconds(90));
        m_output += run.out + run.err;
        return run;
    }

    std::string m_output;
};

TEST_F(KeloCommandsOverNetworkManagerTest, ConnectStatusDisconnectAndRemoveAsAnOrdinaryUser)
{
    auto connected = kelo({ "connect", server(), vpnUser() }, password() + "\n");
    EXPECT_EQ(connected.status, 0) << m_output;
    EXPECT_TRUE(std::regex_match(connected.out,
        std::regex("Connecting to " + server() + "…\nConnected for 0:00:\\d\\d \\(since [-0-9: ]+\\) to " + server() + "\\.\n")))
        << connected.out;
    EXPECT_EQ(connected.out.find("KeloSeriviceTAG"), std::string::npos);

    auto status = kelo({ "status", "--json" });
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(std::regex_match(status.out, std::regex(R"(\{"state":2,"timestamp":\d+\}\n)"))) << status.out;

    auto disconnected = kelo({ "disconnect" });
    EXPECT_EQ(disconnected.status, 0) << m_output;
    EXPECT_EQ(disconnected.out, "Disconnected.\n");
    EXPECT_EQ(kelo({ "status" }).out, "Disconnected\n");

    auto removed = kelo({ "remove" });
    EXPECT_EQ(removed.status, 0) << m_output;
    EXPECT_EQ(removed.out, "Removed the saved VPN configuration.\n");

    // NetworkManager tells a refused password apart: the words say so.
    auto refused = kelo({ "connect", server(), vpnUser() }, "not-" + password() + "\n");
    EXPECT_EQ(refused.status, 1) << m_output;
    EXPECT_EQ(refused.out, "Connecting to " + server() + "…\nThe VPN connection to " + server()
            + " failed: the server refused the user name or the password.\n");
}

// A server name that does not exist is refused before NetworkManager is asked, with words
// that say so (the test bed's world looks names up in /etc/hosts alone).
TEST_F(KeloCommandsOverNetworkManagerTest, AnUnknownServerNameIsRefusedWithItsReason)
{
    const std::string unknownServer = "nosuchhost.invalid";
    auto words = kelo({ "connect", unknownServer, vpnUser() }, password() + "\n");
    EXPECT_EQ(words.status, 1) << m_output;
    EXPECT_EQ(words.out, "Could not start the VPN connection to " + unknownServer + ": the server name was not found.\n") << m_output;
    auto json = kelo({ "connect", unknownServer, vpnUser(), "--json" }, password() + "\n");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, R"({"connected":false,"started":false,"state":0,"timestamp":-1,"reason":"serverNameNotFound"})" "\n") << m_output;
    EXPECT_EQ(kelo({ "status" }).out, "Disconnected\n");
}

} // namespace
} // namespace kelo::test
