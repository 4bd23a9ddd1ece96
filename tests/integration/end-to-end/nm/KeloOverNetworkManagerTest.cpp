// RNIpSecVpn end to end through NetworkManager, as an ordinary desktop user runs it: `kelo
// --eval` as the test bed's user A (no root, no group), against the bed's NetworkManager,
// charon-nm and VPN server, with the password in A's own keyring.
#include "nm/NmTestbed.h"
#include "support/SecretHolders.h"
#include "support/KeloEval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keyfiles that outlast a restart live here; NetworkManager keeps its volatile ones under /run.
constexpr const char* profileFolder = "/etc/NetworkManager/system-connections";

// Runs scripts in kelo as one of the bed's users and compares what they return with what the
// system shows: keyfiles, nmcli's list and a ping. Each evaluate call starts kelo afresh, so
// whatever a later run still knows was kept outside the earlier process.
class KeloOverNetworkManagerTest : public NmTestbedTest<> {
protected:
    void SetUp() override
    {
        NmTestbedTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        ASSERT_FALSE(HasFatalFailure());
        m_password = password();
        // An empty string is found in any text, so the searches for a leaked password would mean
        // nothing with one.
        ASSERT_FALSE(m_password.empty());
    }

    EvalRun evaluate(NmUser user, const std::string& script, ChildOptions options = {})
    {
        const char* asUser = std::getenv("KELO_NM_AS_USER");
        auto eval = evaluateInKelo(scriptPrelude + script, std::move(options), { asUser, std::string(1, char(user)) });
        // Both streams are collected, so one search at the end of a test can cover all its runs. A
        // nonzero exit status is recorded as a failure, but the caller still gets the result.
        m_output += eval.run.out + eval.run.err;
        EXPECT_EQ(eval.run.status, 0) << eval.run.err;
        return eval;
    }

    std::string connectCall(const std::string& password) const
    {
        // This yields a bare expression without a semicolon, so a script can put it after "const
        // started = " and go on from there.
        return "await vpn.connect(" + scriptString(server()) + ", " + scriptString(vpnUser()) + ", " + scriptString(password) + ")";
    }

    static bool pingThroughTunnel()
    {
        // One echo request with a two-second wait: without a reply this takes about that long to
        // return false. The ping runs from the test process itself, not as user A or B.
        return std::system("ping -n -q -c 1 -W 2 198.19.0.1 >/dev/null 2>&1") == 0;
    }

    // The names of the profiles `user` sees, as nmcli lists them.
    std::string profilesSeenBy(NmUser user) const
    {
        auto listed = runAsUser(user, { "nmcli", "-t", "-f", "NAME,TYPE", "connection", "show" });
        EXPECT_EQ(listed.status, 0) << listed.err;
        return listed.out;
    }

    // The keyfiles NetworkManager wrote for VPN profiles.
    static std::vector<fs::path> vpnProfileFiles()
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(profileFolder)) {
            // Profiles are recognised by their content, not their file name, so a VPN profile
            // saved under an unexpected name is counted too.
            if (fileContent(entry.path()).find("type=vpn") != std::string::npos)
                files.push_back(entry.path());
        }
        return files;
    }

    fs::path configFile(NmUser user) const { return fs::path(home(user)) / ".config" / "kelo" / "vpn.conf"; }

    std::string m_password;
    std::string m_output; // everything every run of kelo wrote
};

TEST_F(KeloOverNetworkManagerTest, connectDisconnectAndRemoveDriveTheTunnelAsTheUser)
{
    // The placeholder makes the later check for an empty list fail if the callback never ran,
    // instead of passing without a look.
    std::vector<std::string> holders { "(not looked)" };
    ChildOptions whileUp;
    whileUp.marker = "kelo-test: up";
    // The script prints the marker once it sees state 2, then sleeps 300 ms so that kelo is still
    // running while processes are searched.
    whileUp.whileRunning = [&](pid_t) { holders = processesHolding(m_password); };
    const auto connected = evaluate(NmUser::A,
        "const started = " + connectCall(m_password) + R"(;
        const up = await waitForState(2, 20);
        console.log('kelo-test: up');
        await sleep(300);
        return [started, up.status.state, up.now - up.status.timestamp, up.status.timestamp];)",
        whileUp);
    int state = -1;
    long long skew = 0;
    long long timestamp = 0;
    char started[8] = {};
    // A value such as [true,2,412,1700000000000] gives "true", 2, 412 and the timestamp. The width
    // of 7 leaves room for the terminating null in started[8].
    ASSERT_EQ(std::sscanf(connected.value.c_str(), "[%7[a-z],%d,%lld,%lld]", started, &state, &skew, &timestamp), 4) << connected.value;
    EXPECT_STREQ(started, "true");
    ASSERT_EQ(state, 2);
    // The bound holds in both directions and also pins the unit: a timestamp in seconds would be
    // off by far more than 1000 ms.
    EXPECT_LT(std::llabs(skew), 1000) << "the connected date is " << skew << " ms from now";
    EXPECT_EQ(connected.lines, "KeloSeriviceTAG VPN started successfully..\n");
    EXPECT_TRUE(holders.empty()) << "the password is in " << ::testing::PrintToString(holders);
    EXPECT_TRUE(pingThroughTunnel()) << "no echo reply from 198.19.0.1 through the tunnel";

    // One profile, private to A, with no password; B does not see it.
    const auto profiles = vpnProfileFiles();
    // This must be fatal, because profiles.front() is read next.
    ASSERT_EQ(profiles.size(), 1u);
    const auto keyfile = fileContent(profiles.front());
    EXPECT_THAT(keyfile, ::testing::HasSubstr("permissions=user:" + userName(NmUser::A) + ":;"));
    // Flag 1 marks the secret as agent-owned: NetworkManager asks the user's agent for it and does
    // not save it in the keyfile.
    EXPECT_THAT(keyfile, ::testing::HasSubstr("password-flags=1"));
    EXPECT_THAT(profilesSeenBy(NmUser::A), ::testing::HasSubstr("Kelo:vpn"));
    EXPECT_THAT(profilesSeenBy(NmUser::B), ::testing::Not(::testing::HasSubstr("Kelo:vpn")));
    struct stat saved {};
    ASSERT_EQ(::stat(configFile(NmUser::A).c_str(), &saved), 0);
    // The mask strips the file type bits: a regular file's 0100600 becomes 0600, readable and
    // writable by its owner alone.
    EXPECT_EQ(saved.st_mode & 0777, 0600u);
    for (const char* folder : { profileFolder, "/var/lib/NetworkManager", "/run/NetworkManager" })
        EXPECT_THAT(filesHolding(folder, m_password), ::testing::IsEmpty()) << folder;
    EXPECT_THAT(filesHolding(home(NmUser::A), m_password), ::testing::IsEmpty());

    // A kelo started again while the tunnel is up finds the same connected date.
    const auto again = evaluate(NmUser::A, "return await vpn.getStatus();");
    // The timestamp must match to the digit, so a new process may not simply report the moment at
    // which it first saw the tunnel.
    EXPECT_EQ(again.value, R"({"state":2,"timestamp":)" + std::to_string(timestamp) + "}");

    // The script waits for state 0 instead of reading it at once, as the answer to disconnect need
    // not mean that the tunnel is already down.
    const auto disconnected = evaluate(NmUser::A, R"(
        const stopped = await vpn.disconnect();
        const down = await waitForState(0, 10);
        return [stopped, down.status.state, down.status.timestamp];)");
    EXPECT_EQ(disconnected.value, "[true,0,-1]");
    EXPECT_FALSE(pingThroughTunnel());

    const auto removed = evaluate(NmUser::A, R"(
        const removed = await vpn.remove();
        return [removed, await vpn.getStatus()];)");
    EXPECT_EQ(removed.value, R"([true,{"state":0,"timestamp":-1}])");
    EXPECT_EQ(removed.lines, "");
    EXPECT_FALSE(fs::exists(configFile(NmUser::A)));
    EXPECT_THAT(vpnProfileFiles(), ::testing::IsEmpty());
    EXPECT_THAT(profilesSeenBy(NmUser::A), ::testing::Not(::testing::HasSubstr("Kelo:vpn")));

    // The search comes last so that m_output also holds the disconnect and remove runs.
    EXPECT_EQ(m_output.find(m_password), std::string::npos) << "the password is in kelo's output";
}

TEST_F(KeloOverNetworkManagerTest, aWrongPasswordNeverConnectsAndEndsDisconnected)
{
    // A wrong password still gives started = true, since the refusal comes later. State 1 is
    // awaited first because 0 is also the state before the attempt, so waiting for 0 alone could
    // end too early. Both waits are searched for a 2, to catch even a brief connection.
    const auto attempt = evaluate(NmUser::A, "const started = " + connectCall(m_password + "-wrong") + R"(;
        const trying = await waitForState(1, 5);
        const after = await waitForState(0, 15);
        return [started, trying.seen.includes(1), trying.seen.includes(2) || after.seen.includes(2), after.status.state];)");
    EXPECT_EQ(attempt.value, "[true,true,false,0]") << attempt.lines;
    EXPECT_FALSE(pingThroughTunnel());
}

// The user's keyring locked (as a screen locker does): the password can be neither stored nor
// read, and the start is refused with that reason before NetworkManager is asked.
TEST_F(KeloOverNetworkManagerTest, aLockedKeyringRefusesTheStartAndSaysSo)
{
    const auto locked = runAsUser(NmUser::A, { "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']" });
    ASSERT_EQ(locked.status, 0) << locked.err;

    // The failure is read in the same script as the refused connect, before that kelo ends.
    const auto attempt = evaluate(NmUser::A, "const started = " + connectCall(m_password) + R"(;
        const failure = await vpn.getLastFailure();
        return [started, failure.reason];)");
    EXPECT_EQ(attempt.value, "[false,\"keyringLocked\"]") << attempt.lines;
    EXPECT_TRUE(vpnProfileFiles().empty()) << "nothing was handed to NetworkManager";
}

TEST_F(KeloOverNetworkManagerTest, anotherUserNeitherSeesNorTouchesTheProfile)
{
    const auto a = evaluate(NmUser::A, "const started = " + connectCall(m_password) + R"(;
        const up = await waitForState(2, 20);
        return [started, up.status.state];)");
    // Without A's tunnel up, the checks on B would prove nothing, so the test stops here.
    ASSERT_EQ(a.value, "[true,2]");

    // B has nothing saved and no profile: B's kelo finds no tunnel and nothing to remove.
    const auto b = evaluate(NmUser::B, "return [await vpn.getStatus(), await vpn.remove()];");
    EXPECT_EQ(b.value, R"([{"state":0,"timestamp":-1},false])");
    EXPECT_EQ(b.lines, "KeloSeriviceTAG remove error: 1\n");
    EXPECT_THAT(profilesSeenBy(NmUser::B), ::testing::Not(::testing::HasSubstr("Kelo:vpn")));
    // This goes round kelo and asks NetworkManager directly: B must be refused there as well, not
    // just because B's kelo has nothing saved.
    EXPECT_NE(runAsUser(NmUser::B, { "nmcli", "connection", "delete", "Kelo" }).status, 0);

    // After both of B's attempts, A's profile, state and traffic must all be intact.
    EXPECT_EQ(vpnProfileFiles().size(), 1u);
    const auto stillUp = evaluate(NmUser::A, "return (await vpn.getStatus()).state;");
    EXPECT_EQ(stillUp.value, "2");
    EXPECT_TRUE(pingThroughTunnel());
}

TEST_F(KeloOverNetworkManagerTest, networkManagerStoppedAfterKeloChoseItRefusesTheStart)
{
    ChildOptions stopNetworkManager;
    stopNetworkManager.marker = "kelo-test: chosen";
    stopNetworkManager.whileRunning = [&](pid_t) {
        // The pid is read once, before the signal, so the loop watches the process that was told
        // to end.
        const pid_t pid = networkManagerPid();
        ::kill(pid, SIGTERM);
        // The wait lasts about 4 s at most (200 tries of 20 ms), which fits within the script's
        // 5000 ms sleep, so connect runs after NetworkManager has gone.
        for (int tries = 0; tries < 200 && fs::exists("/proc/" + std::to_string(pid)); ++tries)
            std::this_thread::sleep_for(20ms);
    };
    // The first getStatus makes kelo settle on NetworkManager while it still runs; only then is
    // the marker printed.
    const auto attempt = evaluate(NmUser::A, R"(
        const before = await vpn.getStatus();
        console.log('kelo-test: chosen');
        await sleep(5000);
        const started = )" + connectCall(m_password) + R"(;
        return [before.state, started, await vpn.getStatus()];)",
        stopNetworkManager);
    EXPECT_EQ(attempt.value, R"([0,false,{"state":0,"timestamp":-1}])");
    const std::string errorLine = "NetworkManager is not running\n";
    EXPECT_EQ(attempt.lines, errorLine + "KeloSeriviceTAG connect error: 3\n" + errorLine);
}

TEST_F(KeloOverNetworkManagerTest, aNetworkManagerThatDoesNotAnswerCostsEachCallItsDeadline)
{
    // Stopped, NetworkManager keeps its name on the bus and never answers; it runs on when the
    // test bed ends (it sends CONT before TERM).
    ASSERT_EQ(::kill(networkManagerPid(), SIGSTOP), 0);
    // The clock starts inside the script, so kelo's own start-up is not counted. The 10000 ms
    // limit leaves room for five deadlines of 2000 ms, yet still exposes a call that hangs.
    const auto attempt = evaluate(NmUser::A, R"(
        const begun = Date.now();
        const status = await vpn.getStatus();
        const started = )" + connectCall(m_password) + R"(;
        return [status, started, Date.now() - begun < 10000];)");
    ::kill(networkManagerPid(), SIGCONT);
    EXPECT_EQ(attempt.value, R"([{"state":0,"timestamp":-1},false,true])") << "a stall, not the 2 s deadline of each call";
    const std::string errorLine = "NetworkManager did not answer within 2000 ms\n";
    EXPECT_EQ(attempt.lines, errorLine + "KeloSeriviceTAG connect error: 3\n" + errorLine);
}

} // namespace
} // namespace kelo::test
