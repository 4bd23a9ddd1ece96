// RNIpSecVpn end to end: `kelo --eval` drives a real IKEv2 tunnel between the test bed's two
// charon daemons, with the password in the test bed's keyring.
#include "KeloEval.h"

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

namespace fs = std::filesystem;

// An unset variable gives an empty string, as a std::string must not be made from a null pointer.
// Callers that need a value have to check for empty.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Reads to the end of the stream instead of asking for the size, which files under /proc report as
// 0. A file that cannot be opened reads as empty.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The processes whose arguments or environment hold `secret`.
std::vector<std::string> processesHolding(const std::string& secret)
{
    // `secret` must not be empty, as an empty string is found in every text; SetUp makes sure of
    // that for the password. An entry looks like "1234/cmdline: " and the process's name.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only the directories named by a number are processes; the rest of /proc is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Both files separate their entries with NUL bytes, which std::string keeps and searches
        // past. If the process has ended since it was listed, the read gives nothing and it is not
        // counted.
        for (const char* part : { "cmdline", "environ" }) {
            if (readFile(entry.path() / part).find(secret) != std::string::npos)
                found.push_back(name + "/" + part + ": " + readFile(entry.path() / "comm"));
        }
    }
    return found;
}

// Helpers every script starts with: the module, and waiting for a VPN state.
const std::string scriptPrelude = R"(
const vpn = NativeModules.RNIpSecVpn;
const sleep = ms => new Promise(done => setTimeout(done, ms));
async function waitForState(wanted, seconds) {
    const seen = [];
    const end = Date.now() + seconds * 1000;
    let status;
    for (;;) {
        status = await vpn.getStatus();
        if (seen[seen.length - 1] !== status.state)
            seen.push(status.state);
        if (status.state === wanted || Date.now() > end)
            return { status, seen, now: Date.now() };
        await sleep(50);
    }
}
)";

// Each evaluate call is a new kelo process, so what carries over from one to the next is the
// daemon's tunnel, the keyring and the saved configuration, not script variables.
class VpnTunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_testbed = environment("KELO_VPN_TESTBED");
        // A fatal failure in SetUp keeps the test body from running, so outside the test bed no
        // connection is tried.
        ASSERT_FALSE(m_testbed.empty()) << "run this under tests/fixtures/vpn-testbed";
        m_server = environment("KELO_VPN_SERVER");
        m_user = environment("KELO_VPN_USER");
        m_password = readFile(environment("KELO_VPN_PASSWORD_FILE"));
        ASSERT_FALSE(m_password.empty());
        m_configFile = fs::path(environment("XDG_CONFIG_HOME")) / "kelo" / "vpn.conf";
    }

    void TearDown() override
    {
        // The daemons' logs are printed for failed tests only, as they usually tell why a tunnel
        // did not come up.
        if (HasFailure()) {
            for (const char* log : { "client/charon.log", "server/charon.log" })
                std::fprintf(stderr, "── %s ──\n%s\n", log, readFile(fs::path(environment("KELO_VPN_LOG_DIR")) / log).c_str());
        }
    }

    // Puts the helpers before the script and adds the run's output to `m_output` for the password
    // search at the end. The status is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    EvalRun evaluate(const std::string& script, ChildOptions options = {})
    {
        auto eval = evaluateInKelo(scriptPrelude + script, std::move(options));
        m_output += eval.run.out + eval.run.err;
        EXPECT_EQ(eval.run.status, 0) << eval.run.err;
        return eval;
    }

    std::string connectCall(const std::string& password) const
    {
        return "await vpn.connect(" + scriptString(m_server) + ", " + scriptString(m_user) + ", " + scriptString(password) + ")";
    }

    // Runs inside the client's network namespace, where the tunnel ends. One request with a wait
    // of two seconds keeps a missing tunnel from holding up the test, and the command gives 0 only
    // if a reply came.
    bool pingThroughTunnel() const
    {
        const std::string command = "ip netns exec " + environment("KELO_VPN_CLIENT_NETNS") + " ping -n -q -c 1 -W 2 198.19.0.1 >/dev/null";
        return std::system(command.c_str()) == 0;
    }

    std::string m_testbed, m_server, m_user, m_password;
    fs::path m_configFile;
    std::string m_output; // everything every run of kelo wrote
};

TEST_F(VpnTunnelTest, connectDisconnectAndRemoveDriveTheTunnel)
{
    // Starts with an entry so that the test fails if the search is never made; an empty list would
    // look like success.
    std::vector<std::string> holders { "(not looked)" };
    ChildOptions whileUp;
    // Must be the text the script logs once the tunnel is up. The script then sleeps for half a
    // second so that the process still exists while /proc is searched.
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
    // For "[true,2,35]" this reads "true", 2 and 35 and returns 3. The width of 7 leaves room in
    // the 8 bytes for the terminating NUL.
    ASSERT_EQ(std::sscanf(connected.value.c_str(), "[%7[a-z],%d,%lld]", started, &state, &skew), 3) << connected.value;
    EXPECT_STREQ(started, "true");
    EXPECT_EQ(state, 2);
    // Compares the connection's timestamp with the clock at the poll that first saw state 2.
    // Either sign passes, as long as the two are less than a second apart.
    EXPECT_LT(std::llabs(skew), 1000) << "the connected date is " << skew << " ms from now";
    // An exact match, so the marker line must not show up on standard output.
    EXPECT_EQ(connected.lines, "KeloSeriviceTAG VPN started successfully..\n");
    EXPECT_TRUE(holders.empty()) << "the password is in " << ::testing::PrintToString(holders);
    // The kelo process has ended by now: the tunnel has to outlive the program that asked for it.
    EXPECT_TRUE(pingThroughTunnel()) << "no echo reply from 198.19.0.1 through the tunnel";

    // The saved configuration: the owner's only, and without the password.
    struct stat status {};
    ASSERT_EQ(::stat(m_configFile.c_str(), &status), 0) << m_configFile;
    // The mask leaves out the file type bits, which st_mode holds as well.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto saved = readFile(m_configFile);
    EXPECT_NE(saved.find("ServerAddress=" + m_server), std::string::npos) << saved;
    EXPECT_EQ(saved.find(m_password), std::string::npos) << "the password is in the saved configuration";

    const auto disconnected = evaluate(R"(
        const stopped = await vpn.disconnect();
        const down = await waitForState(0, 10);
        return [stopped, down.status.state, down.status.timestamp];)");
    // Without a connection the state is 0 and the timestamp is -1, not the time of the last one.
    EXPECT_EQ(disconnected.value, "[true,0,-1]");
    EXPECT_FALSE(pingThroughTunnel());

    const auto removed = evaluate(R"(
        const removed = await vpn.remove();
        return [removed, await vpn.getStatus()];)");
    EXPECT_EQ(removed.value, R"([true,{"state":0,"timestamp":-1}])");
    EXPECT_EQ(removed.lines, "");
    EXPECT_FALSE(fs::exists(m_configFile));

    EXPECT_EQ(m_output.find(m_password), std::string::npos) << "the password is in kelo's output";
}

TEST_F(VpnTunnelTest, aWrongPasswordNeverConnectsAndEndsDisconnected)
{
    // State 1 is awaited first, because the state before the attempt may still be 0 and would end
    // the second wait at once. Both lists of states seen are then searched for 2. A wait that runs
    // out of time returns the last status instead of throwing, so the final state is checked too.
    const auto attempt = evaluate("const started = " + connectCall(m_password + "-wrong") + R"(;
        const trying = await waitForState(1, 5);
        const after = await waitForState(0, 15);
        return [started, trying.seen.includes(2) || after.seen.includes(2), after.status.state];)");
    EXPECT_EQ(attempt.value, "[true,false,0]");
    EXPECT_FALSE(pingThroughTunnel());
}

TEST_F(VpnTunnelTest, withTheDaemonStoppedConnectIsRefused)
{
    if (m_testbed != "client-stopped")
        GTEST_SKIP() << "needs the client daemon stopped";
    // The refusal is a value, not an exception: the script must still end with status 0, which
    // evaluate checks.
    const auto refused = evaluate("return " + connectCall(m_password) + ";");
    EXPECT_EQ(refused.value, "false");
    std::istringstream lines(refused.lines);
    std::string first, tagged, last, extra;
    std::getline(lines, first);
    std::getline(lines, tagged);
    std::getline(lines, last);
    EXPECT_NE(first.find("is not running"), std::string::npos) << refused.lines;
    EXPECT_EQ(tagged, "KeloSeriviceTAG connect error: 3");
    EXPECT_EQ(last, first);
    // Together with the three reads above, this pins the output to exactly three lines before the
    // value, the first and last of them the same.
    EXPECT_FALSE(std::getline(lines, extra)) << refused.lines;
}

} // namespace
} // namespace kelo::test
