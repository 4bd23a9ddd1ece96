// RNIpSecVpn through NetworkManager when what it depends on fails, with the tunnel up: kelo
// as the test bed's user A while NetworkManager is stopped (SIGSTOP: it keeps its bus name and
// never answers) or gone (SIGKILL, SIGTERM), and while the user's saved configuration is
// damaged or deleted.
#include "NmFaultTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string notAnswering = "NetworkManager did not answer within 2000 ms";
const std::string notRunning = "NetworkManager is not running";
const std::string startedLine = "KeloSeriviceTAG VPN started successfully..\n";

// The calls whose diagnostic lines `lines` holds, one word each (connect, disconnect, remove),
// in the order they wrote them, given the error line each failure repeats; "?" for lines that
// are no call's failure.
std::vector<std::string> failedCalls(const std::string& lines, const std::string& error)
{
    std::vector<std::string> split;
    std::istringstream stream(lines);
    for (std::string line; std::getline(stream, line);)
        split.push_back(line);
    const auto at = [&](std::size_t i) { return i < split.size() ? split[i] : std::string(); };
    std::vector<std::string> calls;
    for (std::size_t i = 0; i < split.size();) {
        if (at(i) == "KeloSeriviceTAG remove error: 1") {
            calls.push_back("remove");
            i += 1;
        } else if (at(i) == error && at(i + 1) == "KeloSeriviceTAG disconnect error: 1") {
            calls.push_back("disconnect");
            i += 2;
        } else if (at(i) == error && at(i + 1) == "KeloSeriviceTAG connect error: 3" && at(i + 2) == error) {
            calls.push_back("connect");
            i += 3;
        } else {
            calls.push_back("?" + at(i));
            i += 1;
        }
    }
    return calls;
}

using NetworkManagerStoppedTest = NmFaultTest<>;

TEST_F(NetworkManagerStoppedTest, statusAnswersFromWhatNetworkManagerSaidLast)
{
    const auto stepped = evaluateWithSteps(tunnelUp() + R"(
        await step('stop-network-manager');
        const begun = Date.now();
        const first = await vpn.getStatus();
        const firstTook = Date.now() - begun;
        const together = Date.now();
        const ten = await Promise.all(Array.from({ length: 10 }, () => vpn.getStatus()));
        const tenTook = Date.now() - together;
        await sleep(3000); // more than a deadline of NetworkManager's
        const later = await vpn.getStatus();
        return [started, shown(up.status), shown(first), firstTook, ten.map(shown).join(' '), tenTook, shown(later)];)",
        { { "stop-network-manager", [&] { signalNetworkManager(SIGSTOP); } } });
    const auto items = jsonItems(stepped.eval.value);
    ASSERT_EQ(items.size(), 7u) << stepped.eval.value << stepped.eval.run.err;
    ASSERT_EQ(items[0], "true");
    const auto up = items[1];
    ASSERT_THAT(up, ::testing::StartsWith("2@")) << "the tunnel did not come up";
    ASSERT_NE(up, "2@-1");
    EXPECT_EQ(items[2], up);
    std::string tenUp = up;
    for (int i = 1; i < 10; ++i)
        tenUp += " " + up;
    EXPECT_EQ(items[4], tenUp);
    EXPECT_EQ(items[6], up);
    // Less than one deadline: no call waited for NetworkManager.
    EXPECT_LT(std::stoll(items[3]), 2000) << "one getStatus took " << items[3] << " ms";
    EXPECT_LT(std::stoll(items[5]), 2000) << "ten getStatus together took " << items[5] << " ms";
    figure("nm-stopped-one-status-ms", items[3]);
    figure("nm-stopped-ten-statuses-ms", items[5]);
    EXPECT_EQ(stepped.eval.lines, startedLine);
    // NetworkManager stopped does not stop the tunnel, which charon-nm runs.
    EXPECT_TRUE(pingThroughTunnel()) << "no echo reply through the tunnel while NetworkManager is stopped";
    // A kelo started while NetworkManager is stopped has heard nothing from it: a measurement.
    const auto begun = std::chrono::steady_clock::now();
    const auto fresh = evaluate("return shown(await vpn.getStatus());");
    const auto freshTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    figure("nm-stopped-new-kelo-status", fresh.value + " after " + std::to_string(freshTook.count()) + " ms");

    signalNetworkManager(SIGCONT);
    // NetworkManager goes on with the same activation: a new kelo finds the same moment.
    EXPECT_EQ(evaluate("return shown(await vpn.getStatus());").value, "\"" + up + "\"");
}

TEST_F(NetworkManagerStoppedTest, callsQueuedBehindOneThatFoundItSilentLearnAtOnce)
{
    const auto stepped = evaluateWithSteps(tunnelUp() + R"(
        await step('stop-network-manager');
        const begun = Date.now();
        const answers = await Promise.all([)" + connectCall() + R"(, vpn.disconnect(), vpn.remove(),
            )" + connectCall() + R"(, vpn.disconnect(), vpn.remove()]);
        const took = Date.now() - begun;
        const stopped = shown(await vpn.getStatus());
        await step('continue-network-manager', 3000);
        return [started, shown(up.status), answers.join(' '), took, stopped, shown(await vpn.getStatus())];)",
        { { "stop-network-manager", [&] { signalNetworkManager(SIGSTOP); } },
            { "continue-network-manager", [&] { signalNetworkManager(SIGCONT); } } });
    const auto items = jsonItems(stepped.eval.value);
    ASSERT_EQ(items.size(), 6u) << stepped.eval.value << stepped.eval.run.err;
    ASSERT_EQ(items[0], "true");
    ASSERT_THAT(items[1], ::testing::StartsWith("2@")) << "the tunnel did not come up";
    EXPECT_EQ(items[2], "false false false false false false");
    // The first call to reach NetworkManager waits out its deadline; the others learn from it.
    const long long took = std::stoll(items[3]);
    figure("nm-stopped-six-calls-ms", items[3]);
    EXPECT_GE(took, 1900) << "no call waited for the stopped NetworkManager";
    EXPECT_LT(took, 6000) << "the calls waited a deadline each";

    ASSERT_THAT(stepped.eval.lines, ::testing::StartsWith(startedLine));
    auto calls = failedCalls(stepped.eval.lines.substr(startedLine.size()), notAnswering);
    std::ranges::sort(calls);
    EXPECT_EQ(calls, (std::vector<std::string> { "connect", "connect", "disconnect", "disconnect", "remove", "remove" }))
        << stepped.eval.lines;
    // Nothing NetworkManager said changed while it was stopped.
    EXPECT_EQ(items[4], items[1]);

    // The removals did not happen: the saved file and the profile are still there.
    EXPECT_TRUE(fs::exists(configFile())) << configFile();
    EXPECT_TRUE(profileAtNetworkManager());
    // What NetworkManager, going on, made of the request that reached it while it was stopped
    // (the first call's went out before its deadline), as the same kelo sees it: a measurement.
    figure("nm-continued-status-after-six-calls", items[5]);
    figure("nm-continued-tunnel-pings", pingThroughTunnel() ? "yes" : "no");
}

// NetworkManager ends under a running tunnel, by a signal.
struct Ending {
    const char* name;
    int signal;
};

class NetworkManagerGoneTest : public NmFaultTest<::testing::TestWithParam<Ending>> { };

TEST_P(NetworkManagerGoneTest, leavesTheLastKnownStateAndRefusesTheStop)
{
    const auto stepped = evaluateWithSteps(tunnelUp() + R"(
        await step('end-network-manager', 3000);
        const right = await vpn.getStatus();
        await sleep(3000);
        const later = await vpn.getStatus();
        const stopped = await vpn.disconnect();
        return [started, shown(up.status), shown(right), shown(later), stopped, shown(await vpn.getStatus())];)",
        { { "end-network-manager", [&] { signalNetworkManager(GetParam().signal, true); } } });
    const auto items = jsonItems(stepped.eval.value);
    ASSERT_EQ(items.size(), 6u) << stepped.eval.value << stepped.eval.run.err;
    ASSERT_EQ(items[0], "true");
    const auto up = items[1];
    ASSERT_THAT(up, ::testing::StartsWith("2@")) << "the tunnel did not come up";
    EXPECT_EQ(items[2], up);
    EXPECT_EQ(items[3], up);
    // NetworkManager cannot take a stop: false, and the state stands.
    EXPECT_EQ(items[4], "false");
    EXPECT_EQ(items[5], up);
    EXPECT_EQ(stepped.eval.lines, startedLine + notRunning + "\nKeloSeriviceTAG disconnect error: 1\n");

    // What became of the tunnel, and what a kelo started now says: measurements.
    const std::string name = GetParam().name;
    figure("nm-gone-" + name + "-tunnel-pings", pingThroughTunnel() ? "yes" : "no");
    const auto again = evaluate("return shown(await vpn.getStatus());");
    figure("nm-gone-" + name + "-new-kelo-status", again.value + (again.lines.empty() ? "" : " lines: " + again.lines));
}

INSTANTIATE_TEST_SUITE_P(Signals, NetworkManagerGoneTest,
    ::testing::Values(Ending { "killed", SIGKILL }, Ending { "terminated", SIGTERM }),
    [](const auto& info) { return std::string(info.param.name); });

// The user's saved configuration is hurt under a running tunnel.
struct SavedFileFault {
    const char* name;
    bool damaged; // garbage written over it; else deleted
};

class SavedFileUnderTheTunnelTest : public NmFaultTest<::testing::TestWithParam<SavedFileFault>> {
protected:
    // Bytes no key file parses: NULs, invalid UTF-8, a group that never closes.
    static std::string garbage() { return std::string("\x00\xff\xfe[Kelo\x80\x01 =\n\x00\x00=[[\xc3", 15); }

    // The files beside the saved one whose names begin with its name and ".damaged-".
    std::vector<fs::path> setAside() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(configFile().parent_path()))
            if (entry.path().filename().string().starts_with("vpn.conf.damaged-"))
                found.push_back(entry.path());
        return found;
    }

    static std::string utcNow()
    {
        const std::time_t now = std::time(nullptr);
        std::tm utc {};
        ::gmtime_r(&now, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
        return text;
    }
};

TEST_P(SavedFileUnderTheTunnelTest, neitherStatusNorStopNorANewStartDependOnIt)
{
    const auto connected = evaluate(tunnelUp() + "return [started, shown(up.status)];");
    const auto items = jsonItems(connected.value);
    ASSERT_EQ(items.size(), 2u) << connected.value;
    ASSERT_EQ(items[0], "true");
    const auto up = items[1];
    ASSERT_THAT(up, ::testing::StartsWith("2@")) << "the tunnel did not come up";
    ASSERT_TRUE(fs::exists(configFile()));

    const bool damaged = GetParam().damaged;
    if (damaged) {
        // Over the file in place: its owner and mode stay.
        const int fd = ::open(configFile().c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, garbage().data(), garbage().size()), ssize_t(garbage().size()));
        ::close(fd);
    } else {
        ASSERT_TRUE(fs::remove(configFile()));
    }
    const auto unchanged = [&] {
        if (damaged)
            EXPECT_EQ(fileBytes(configFile()), garbage()) << "the damaged file was changed";
        else
            EXPECT_FALSE(fs::exists(configFile()));
        EXPECT_THAT(setAside(), ::testing::IsEmpty());
    };

    // A new kelo finds the tunnel from NetworkManager, with the same moment.
    EXPECT_EQ(evaluate("return shown(await vpn.getStatus());").value, "\"" + up + "\"");
    unchanged();

    const auto stopped = evaluate(R"(
        const stopped = await vpn.disconnect();
        const down = await waitForState(0, 10);
        return [stopped, shown(down.status)];)");
    EXPECT_EQ(stopped.value, R"([true,"0@-1"])");
    EXPECT_EQ(stopped.lines, "");
    EXPECT_FALSE(activeAtNetworkManager());
    EXPECT_FALSE(pingThroughTunnel()) << "an echo reply through a tunnel that was stopped";
    unchanged();

    const auto before = utcNow();
    const auto started = evaluate(tunnelUp() + "return [started, up.status.state];");
    const auto after = utcNow();
    EXPECT_EQ(started.value, "[true,2]") << started.run.err;
    EXPECT_TRUE(pingThroughTunnel()) << "no echo reply through the tunnel";
    ASSERT_TRUE(fs::exists(configFile()));
    EXPECT_NE(fileBytes(configFile()), garbage());
    struct stat saved {};
    ASSERT_EQ(::stat(configFile().c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 0777, 0600u);
    const auto aside = setAside();
    if (!damaged) {
        EXPECT_THAT(aside, ::testing::IsEmpty());
        EXPECT_THAT(started.run.err, ::testing::Not(::testing::HasSubstr("kept as")));
        return;
    }
    // The damaged file is kept beside, named with the UTC moment, and kelo says where.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fileBytes(aside.front()), garbage());
    std::smatch stamp;
    const auto name = aside.front().filename().string();
    ASSERT_TRUE(std::regex_match(name, stamp, std::regex(R"(vpn\.conf\.damaged-(\d{8}T\d{6}))"))) << name;
    EXPECT_GE(stamp[1].str(), before);
    EXPECT_LE(stamp[1].str(), after);
    EXPECT_THAT(started.run.err, ::testing::HasSubstr("it is kept as " + aside.front().string() + "\n"));
    EXPECT_THAT(started.run.err, ::testing::HasSubstr(configFile().string()));
}

INSTANTIATE_TEST_SUITE_P(Faults, SavedFileUnderTheTunnelTest,
    ::testing::Values(SavedFileFault { "damaged", true }, SavedFileFault { "deleted", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelo::test
