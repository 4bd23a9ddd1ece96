// getPing against the test peer: one number per call, in whole milliseconds, or 1000.
#include "support/PeerAddresses.h"
#include "TestbedTest.h"
#include "support/RuntimeHarness.h"

#include "device/NativeUtils.h"
#include "platform/net/PingSocket.h"
#include "platform/clock/TimeStamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <mutex>
#include <vector>

using namespace kelo;
namespace peer = kelo::test::peer;

namespace {

// One getPing call: every answer it gives, and when the first came.
struct Probe {
    std::mutex mutex;
    std::vector<platform::ScriptValue> answers;
    platform::TimeStamp started = platform::TimeStamp::now();
    double answeredAfter = -1;

    platform::PromiseResolve resolve()
    {
        return [this](platform::ScriptValue value) {
            std::lock_guard lock(mutex);
            if (answers.empty())
                answeredAfter = platform::TimeStamp::now().timeIntervalSince(started).count();
            answers.push_back(std::move(value));
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return answers.size();
    }
    std::int64_t first()
    {
        std::lock_guard lock(mutex);
        return std::get<std::int64_t>(answers.at(0).value);
    }
};

void probe(device::NativeUtils& utils, Probe& into, std::optional<std::string> address)
{
    utils.getPing(std::move(address), into.resolve(), [](std::string, std::string) { ADD_FAILURE() << "getPing rejected"; });
}

} // namespace

class LatencyProbeTest : public kelo::test::TestbedTest {};

// A loaded machine may hold up a single reply by a millisecond or two, for iputils' ping
// as much as for us: the median of a few probes, one after another, is what must be right.
TEST_F(LatencyProbeTest, AnswersTheRoundTripInWholeMilliseconds)
{
    device::NativeUtils utils(platform::PingSocket::create);
    auto medianOf = [&](const std::string& address) {
        std::vector<std::int64_t> answers;
        for (int i = 0; i < 5; ++i) {
            Probe one;
            probe(utils, one, address);
            EXPECT_TRUE(test::runMainLoopUntil([&] { return one.count() > 0; }, 10));
            answers.push_back(one.count() ? one.first() : -1);
        }
        std::ranges::sort(answers);
        EXPECT_GE(answers.front(), 0) << address;
        return answers[answers.size() / 2];
    };
    EXPECT_NEAR(medianOf(peer::after20ms), 20, 1);
    EXPECT_LE(medianOf(peer::immediate), 1); // well under a millisecond: 0, unless the machine is busy
}

TEST_F(LatencyProbeTest, FailuresAnswerOneThousand)
{
    device::NativeUtils utils(platform::PingSocket::create);
    Probe silent, foreign, unknown, empty, absent;
    probe(utils, unknown, "no-such-host.invalid");
    probe(utils, empty, "");
    probe(utils, absent, std::nullopt);
    for (auto* quick : { &unknown, &empty, &absent }) {
        ASSERT_EQ(quick->count(), 1u) << "an address that does not resolve is answered at once";
        EXPECT_EQ(quick->first(), 1000);
        EXPECT_LT(quick->answeredAfter, 1.0);
    }

    silent.started = foreign.started = platform::TimeStamp::now();
    probe(utils, silent, peer::silent);
    probe(utils, foreign, peer::changedPayload);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return silent.count() && foreign.count(); }, 10));
    for (auto* late : { &silent, &foreign }) {
        EXPECT_EQ(late->first(), 1000);
        EXPECT_NEAR(late->answeredAfter, 5.0, 0.5) << "a silent peer is answered when the request times out";
    }
}

TEST_F(LatencyProbeTest, ADuplicateReplyGivesExactlyOneAnswer)
{
    device::NativeUtils utils(platform::PingSocket::create);
    Probe duplicate;
    probe(utils, duplicate, peer::duplicate);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return duplicate.count() > 0; }, 10));
    test::runMainLoopUntil([] { return false; }, 0.3);
    EXPECT_EQ(duplicate.count(), 1u);
    EXPECT_LT(duplicate.first(), 1000);
}

// measureLatency tells apart what getPing answers 1000 for: no answer, a name that does not
// resolve, and a probe that cannot run (here: echo sockets closed to every group, Debian's
// default, set in the test bed's own network namespace for this case).
TEST_F(LatencyProbeTest, MeasureLatencyTellsNoAnswerUnknownHostAndUnavailableApart)
{
    device::NativeUtils utils(platform::PingSocket::create);
    auto report = [&](const std::string& address) {
        Probe one;
        utils.measureLatency(address, one.resolve(), [](std::string, std::string) { ADD_FAILURE() << "measureLatency rejected"; });
        EXPECT_TRUE(test::runMainLoopUntil([&] { return one.count() > 0; }, 10)) << address;
        std::lock_guard lock(one.mutex);
        return one.answers.empty() ? platform::ScriptValue() : one.answers[0];
    };
    const auto outcome = [](const platform::ScriptValue& report) {
        const auto* value = report.find("outcome");
        return value ? std::get<std::string>(value->value) : std::string("(none)");
    };

    const auto answered = report(peer::after20ms);
    EXPECT_EQ(outcome(answered), "answered");
    ASSERT_NE(answered.find("milliseconds"), nullptr);
    EXPECT_GE(std::get<std::int64_t>(answered.find("milliseconds")->value), 20);
    EXPECT_EQ(outcome(report(peer::silent)), "noAnswer");
    EXPECT_EQ(outcome(report("no-such-host.invalid")), "unknownHost");

    ASSERT_EQ(std::system("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
    const auto closed = report(peer::after20ms);
    ASSERT_EQ(std::system("sysctl -q -w net.ipv4.ping_group_range='0 2147483647'"), 0);
    EXPECT_EQ(outcome(closed), "unavailable");
    EXPECT_NE(closed.find("message"), nullptr);
}
