// RNIpSecVpn's status through the life of tunnels whose SAs the server rekeys every few
// seconds (vpn-testbed --rekey): one kelo connects three times, reading the status every few
// milliseconds. Between connect answering true and the tunnel up it reads 1, never 0; once
// up it reads 2 with the same connected date through every IKE and child rekey, until
// disconnect. Wrong readings are counted (none is right) and printed with the rekeys seen.
#include "VpnFaultTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>

namespace kelo::test {
namespace {

using VpnRekey = VpnFaultTest;

int countLines(const std::string& text, const std::regex& pattern)
{
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += std::regex_search(line, pattern) ? 1 : 0;
    return count;
}

TEST_F(VpnRekey, statusHoldsThroughRekeysAndNeverReadsZeroWhileConnecting)
{
    const auto run = evaluateStepped(R"(
        const rounds = [];
        for (let round = 0; round < 3; ++round) {
            const started = )" + connectCall(m_password) + R"(;
            let readingsConnecting = 0, zerosConnecting = 0, up = null;
            const t = Date.now();
            while (started && Date.now() - t < 20000) {
                const status = await vpn.getStatus();
                ++readingsConnecting;
                if (status.state === 2) {
                    up = status;
                    break;
                }
                if (status.state !== 1)
                    ++zerosConnecting;
                await sleep(10);
            }
            let readingsUp = 0, notUp = 0, otherDate = 0;
            const u = Date.now();
            while (up && Date.now() - u < 10000) {
                const status = await vpn.getStatus();
                ++readingsUp;
                if (status.state !== 2)
                    ++notUp;
                else if (status.timestamp !== up.timestamp)
                    ++otherDate;
                await sleep(20);
            }
            const stopped = await vpn.disconnect();
            const down = await waitForState(0, 10);
            rounds.push([started, up ? 2 : -1, readingsConnecting, zerosConnecting, readingsUp, notUp, otherDate,
                         stopped, down.status.state].join(' '));
        }
        return { rounds: rounds.join(';') };)",
        {}, std::chrono::seconds(120));
    const auto rounds = jsonField(run.eval.value, "rounds");
    ASSERT_GE(rounds.size(), 2u) << run.eval.value;
    std::istringstream each(rounds.substr(1, rounds.size() - 2));
    int number = 0, wrong = 0, readings = 0;
    for (std::string round; std::getline(each, round, ';'); ++number) {
        std::istringstream fields(round);
        std::string started, stopped;
        int upState = 0, readingsConnecting = 0, zerosConnecting = 0, readingsUp = 0, notUp = 0, otherDate = 0, downState = -1;
        ASSERT_TRUE(fields >> started >> upState >> readingsConnecting >> zerosConnecting >> readingsUp >> notUp >> otherDate >> stopped
            >> downState)
            << round;
        SCOPED_TRACE("connect " + std::to_string(number + 1) + ": " + round);
        EXPECT_EQ(started, "true");
        EXPECT_EQ(upState, 2) << "the tunnel did not come up";
        EXPECT_EQ(zerosConnecting, 0) << "readings other than 1 before the tunnel was up";
        EXPECT_EQ(notUp, 0) << "readings other than 2 while the tunnel was up";
        EXPECT_EQ(otherDate, 0) << "readings with another connected date while the tunnel was up";
        EXPECT_GT(readingsUp, 100);
        EXPECT_EQ(stopped, "true");
        EXPECT_EQ(downState, 0);
        wrong += zerosConnecting + notUp + otherDate;
        readings += readingsConnecting + readingsUp;
    }
    EXPECT_EQ(number, 3) << rounds;

    // The server did rekey while kelo was reading: else nothing was shown.
    const auto log = readFile(logDirectory() + "/client/charon.log");
    const int ikeRekeys = countLines(log, std::regex(R"(IKE_SA \S+ rekeyed)"));
    const int childRekeys = countLines(log, std::regex(R"(outbound CHILD_SA \S+ established)"));
    EXPECT_GE(ikeRekeys, 4);
    EXPECT_GE(childRekeys, 4);
    figure("rekeys-ike", std::to_string(ikeRekeys));
    figure("rekeys-child", std::to_string(childRekeys));
    figure("status-readings", std::to_string(readings));
    figure("status-readings-wrong", std::to_string(wrong));
}

} // namespace
} // namespace kelo::test
