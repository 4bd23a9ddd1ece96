// Why a start fails, end to end against the VPN test bed, through `kelo connect` as a person
// and a script read it: a keyring that is locked (the test locks it through the Secret Service,
// as a screen locker does), and a server name that does not exist. For the latter kelo runs in a
// mount namespace of the test's own whose name service consults /etc/hosts alone, so that the
// name has a definite "no such name" and no DNS server is ever asked.
#include "support/KeyringLock.h"
#include "VpnEvalTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

constexpr const char* unknownServer = "nosuchhost.invalid";

class VpnFailureReasonsTest : public VpnEvalTest {
protected:
    // kelo with `arguments`, through `runner` (a program and its arguments) when given.
    ChildRun kelo(const std::vector<std::string>& arguments, std::string_view input = {}, std::vector<std::string> runner = {})
    {
        ChildOptions options;
        options.input = input;
        options.timeout = std::chrono::seconds(90);
        runner.push_back(KELO_PROGRAM);
        runner.insert(runner.end(), arguments.begin(), arguments.end());
        const std::string program = runner.front();
        runner.erase(runner.begin());
        auto run = runProgram(program, runner, options);
        m_output += run.out + run.err;
        return run;
    }

    // What the client daemon holds as connections, as swanctl lists them.
    std::string loadedConnections()
    {
        const auto listed = runProgram("/usr/sbin/swanctl", { "--list-conns", "--uri", viciSocket() });
        EXPECT_EQ(listed.status, 0) << listed.err;
        return listed.out;
    }

    // Runs kelo in a mount namespace where host names are looked up in /etc/hosts only.
    std::vector<std::string> withoutDNS()
    {
        const auto nsswitch = fs::path(environment("XDG_RUNTIME_DIR")) / "nsswitch-files-only.conf";
        std::ofstream(nsswitch) << "hosts: files\n";
        return { "/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
            "mount --bind \"$0\" /etc/nsswitch.conf && exec \"$@\"", nsswitch.string() };
    }
};

TEST_F(VpnFailureReasonsTest, ALockedKeyringIsWhyTheStartFails)
{
    // The profile saved and its password stored while the keyring was open.
    ASSERT_EQ(kelo({ "connect", server(), user() }, m_password + "\n").status, 0) << m_output;
    ASSERT_EQ(kelo({ "disconnect" }).status, 0) << m_output;
    const auto locked = lockDefaultKeyring();
    ASSERT_TRUE(locked) << locked.error();

    const std::string refusedJson = "{\"connected\":false,\"started\":false,\"state\":0,\"timestamp\":-1,\"reason\":\"keyringLocked\"}\n";
    const std::string refusedWords = "Could not start the VPN connection to " + server() + ": the keyring is locked; unlock it and try again.\n";
    // The saved profile: its password is in the locked keyring.
    const auto saved = kelo({ "connect", server(), user(), "--json" });
    EXPECT_EQ(saved.status, 1);
    EXPECT_EQ(saved.out, refusedJson) << m_output;
    // A new profile: its password cannot be stored there either.
    ASSERT_EQ(kelo({ "remove" }).status, 0) << m_output;
    const auto typed = kelo({ "connect", server(), user() }, m_password + "\n");
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.out, refusedWords) << m_output;
    EXPECT_EQ(m_output.find(m_password), std::string::npos) << "the password is in kelo's output";
}

TEST_F(VpnFailureReasonsTest, AServerNameThatDoesNotExistIsWhyTheStartFails)
{
    const auto runner = withoutDNS();
    const auto words = kelo({ "connect", unknownServer, user() }, m_password + "\n", runner);
    EXPECT_EQ(words.status, 1);
    EXPECT_EQ(words.out, std::string("Could not start the VPN connection to ") + unknownServer + ": the server name was not found.\n") << m_output;
    const auto json = kelo({ "connect", unknownServer, user(), "--json" }, {}, runner);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "{\"connected\":false,\"started\":false,\"state\":0,\"timestamp\":-1,\"reason\":\"serverNameNotFound\"}\n") << m_output;
    // Nothing was handed to the daemon.
    EXPECT_EQ(loadedConnections(), "");

    // The same namespace, the server by its address: the start goes on to a tunnel.
    const auto connected = kelo({ "connect", server(), user(), "--json" }, m_password + "\n", runner);
    EXPECT_EQ(connected.status, 0) << m_output;
    EXPECT_EQ(kelo({ "disconnect" }).status, 0) << m_output;
}

} // namespace
} // namespace kelo::test
