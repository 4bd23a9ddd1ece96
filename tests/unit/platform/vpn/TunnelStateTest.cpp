// What kelo makes of the IKE daemon's readings and events: the state stays true through the
// moments a single reading would mislead (an SA not listed yet, a rekey, one empty answer), a
// server gone silent is given up on, the connected date is one moment per tunnel, and a refusal
// of the user's credentials that the daemon logged is why the attempt failed.
#include "platform/vpn/charon/TunnelState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace kelo::platform;
using namespace std::chrono_literals;

IkeSaReading sa(std::string state, bool child = true, std::string id = "1", std::optional<std::int64_t> established = 0, bool waiting = false)
{
    return { std::move(id), std::move(state), child, established, waiting, std::nullopt };
}

class TunnelStateTest : public ::testing::Test {
protected:
    // A reading `after` the test's start, finding `sas`.
    TunnelState::Request read(std::chrono::milliseconds after, std::vector<IkeSaReading> sas)
    {
        return state.read({ std::move(sas), date0 + after, steady0 + after });
    }
    void start(std::chrono::milliseconds after = 0ms) { state.startAccepted(steady0 + after, date0 + after); }

    const std::chrono::steady_clock::time_point steady0 = std::chrono::steady_clock::now();
    // Whole milliseconds, as the dates kept are.
    const std::chrono::system_clock::time_point date0 = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    TunnelState state;
};

TEST_F(TunnelStateTest, ConnectingStaysConnectingUntilTheChildIsInstalled)
{
    start();
    const struct {
        std::chrono::milliseconds at;
        std::vector<IkeSaReading> sas;
        VPNStatus expected;
    } readings[] = {
        { 100ms, {}, VPNStatus::Connecting }, // not listed yet
        { 300ms, { sa("CONNECTING", false) }, VPNStatus::Connecting },
        { 1400ms, {}, VPNStatus::Connecting }, // skipped once while busy
        { 1500ms, { sa("ESTABLISHED", false) }, VPNStatus::Connecting }, // no child yet
        { 1700ms, { sa("ESTABLISHED") }, VPNStatus::Connected },
    };
    for (const auto& r : readings) {
        SCOPED_TRACE(r.at.count());
        EXPECT_EQ(read(r.at, r.sas), TunnelState::Request::None);
        EXPECT_EQ(state.status(), r.expected);
    }
    EXPECT_FALSE(state.lastFailure());
}

TEST_F(TunnelStateTest, AnAttemptThatVanishesIsAFailureOnceConfirmed)
{
    start();
    read(300ms, { sa("CONNECTING", false) });
    read(2000ms, {});
    EXPECT_EQ(state.status(), VPNStatus::Connecting) << "one empty reading is not the end";
    read(2400ms, {});
    EXPECT_EQ(state.status(), VPNStatus::Connecting) << "nor two close together";
    read(2500ms, {});
    EXPECT_EQ(state.status(), VPNStatus::Disconnected);
    ASSERT_TRUE(state.lastFailure());
    EXPECT_NE(state.lastFailure()->description.find("did not come up"), std::string::npos);
}

TEST_F(TunnelStateTest, AnUpTunnelStaysUpWithOneDateThroughRekeysAndOneEmptyReading)
{
    start();
    state.upEventSeen(date0 + 40ms + 700us);
    read(50ms, { sa("ESTABLISHED") });
    ASSERT_EQ(state.status(), VPNStatus::Connected);
    ASSERT_EQ(state.connectedDate(), date0 + 40ms) << "the moment of the daemon's up event, in whole milliseconds";

    const std::vector<std::vector<IkeSaReading>> rekeys {
        { sa("REKEYING") },
        { sa("REKEYED", true, "1"), sa("ESTABLISHED", true, "2", 0) },
        { sa("DELETING", false, "1"), sa("ESTABLISHED", true, "2", 0) },
        {}, // the new SA skipped while busy
        { sa("ESTABLISHED", false, "2", 1) }, // its child being rekeyed
        { sa("ESTABLISHED", true, "2", 3) },
    };
    auto at = 2000ms;
    for (const auto& sas : rekeys) {
        state.upEventSeen(date0 + at); // a rekeyed child comes up too
        read(at, sas);
        EXPECT_EQ(state.status(), VPNStatus::Connected) << at.count();
        EXPECT_EQ(state.connectedDate(), date0 + 40ms) << at.count();
        at += 1000ms;
    }
}

TEST_F(TunnelStateTest, AnUpTunnelGoesDownOnlyOnASecondEmptyReading)
{
    start();
    read(50ms, { sa("ESTABLISHED") });
    read(5000ms, {});
    EXPECT_EQ(state.status(), VPNStatus::Connected);
    EXPECT_EQ(state.readingInterval(), TunnelState::confirmationDelay) << "the confirmation is asked for soon";
    read(5500ms, {});
    EXPECT_EQ(state.status(), VPNStatus::Disconnected);
    EXPECT_FALSE(state.connectedDate());
    ASSERT_TRUE(state.lastFailure());
    EXPECT_NE(state.lastFailure()->description.find("went down"), std::string::npos);
    EXPECT_FALSE(state.readingInterval()) << "the daemon's events suffice while nothing runs";
}

TEST_F(TunnelStateTest, AStopIsDisconnectingUntilNothingIsLeftAndIsNoFailure)
{
    start();
    read(50ms, { sa("ESTABLISHED") });
    state.stopAccepted();
    EXPECT_EQ(state.status(), VPNStatus::Disconnecting);
    read(100ms, { sa("ESTABLISHED") });
    EXPECT_EQ(state.status(), VPNStatus::Disconnecting);
    read(200ms, { sa("DELETING") });
    EXPECT_EQ(state.status(), VPNStatus::Disconnecting);
    read(300ms, {});
    EXPECT_EQ(state.status(), VPNStatus::Disconnected);
    EXPECT_FALSE(state.lastFailure());
}

TEST_F(TunnelStateTest, AServerSilentForTheLimitIsGivenUpOn)
{
    start();
    read(50ms, { sa("ESTABLISHED") });
    // Exchanges answered between readings, then one the server leaves unanswered; another SA's
    // wait does not add to it.
    read(2000ms, { sa("ESTABLISHED", true, "1", 2, true) });
    read(4000ms, { sa("ESTABLISHED", true, "1", 4, false) });
    read(6000ms, { sa("ESTABLISHED", true, "1", 6, true) });
    read(6000ms + TunnelState::serverSilenceLimit - 1ms, { sa("ESTABLISHED", true, "1", 20, true) });
    EXPECT_EQ(state.status(), VPNStatus::Connected);

    EXPECT_EQ(read(6000ms + TunnelState::serverSilenceLimit, { sa("ESTABLISHED", true, "1", 24, true) }),
        TunnelState::Request::EndSilentSA);
    EXPECT_EQ(state.status(), VPNStatus::Disconnecting);
    read(30000ms, {});
    EXPECT_EQ(state.status(), VPNStatus::Disconnected);
    ASSERT_TRUE(state.lastFailure());
    EXPECT_EQ(state.lastFailure()->reason, VPNFailureReason::ServerNotAnswering);

    // The same for a server that never answers the first exchange.
    start(40000ms);
    read(40300ms, { sa("CONNECTING", false, "2", std::nullopt, true) });
    EXPECT_EQ(read(40300ms + TunnelState::serverSilenceLimit, { sa("CONNECTING", false, "2", std::nullopt, true) }),
        TunnelState::Request::EndSilentSA);
}

TEST_F(TunnelStateTest, ARefusalTheDaemonLoggedIsWhyTheAttemptFailed)
{
    using enum VPNFailureReason;
    const struct {
        const char* line;
        VPNFailureReason expected;
    } lines[] = {
        // The server's words: its EAP-MSCHAPv2 failure packet (any error code), its EAP-Failure,
        // its AUTHENTICATION_FAILED notify.
        { "EAP-MS-CHAPv2 failed with error ERROR_AUTHENTICATION_FAILURE: '(null)'", WrongCredentials },
        { "EAP-MS-CHAPv2 failed with error ERROR_ACCT_DISABLED: 'E=647 R=0 V=3'", WrongCredentials },
        { "received EAP_FAILURE, EAP authentication failed", WrongCredentials },
        { "received AUTHENTICATION_FAILED notify error", WrongCredentials },
        // Lines that do not say the server refused: each attempt after a refused one also shows
        // that a refusal does not outlive its attempt.
        { "EAP_MSCHAPV2 method failed", Unknown }, // also when the server's own proof fails
        { "generating INFORMATIONAL request 4 [ N(AUTH_FAILED) ]", Unknown }, // ours: also for a server not trusted
        { "received AUTHENTICATION_FAILED notify error from 198.18.10.1", Unknown },
        { "parsed IKE_AUTH response 3 [ EAP/REQ/MSCHAPV2 ]", Unknown },
    };
    auto at = 0ms;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line);
        start(at);
        read(at + 300ms, { sa("CONNECTING", false) });
        state.logged(l.line);
        read(at + 2000ms, {});
        read(at + 2500ms, {});
        ASSERT_EQ(state.status(), VPNStatus::Disconnected);
        ASSERT_TRUE(state.lastFailure());
        EXPECT_EQ(state.lastFailure()->reason, l.expected) << state.lastFailure()->description;
        at += 10s;
    }
}

TEST_F(TunnelStateTest, ALoggedRefusalCountsOnlyForTheTunnelItWasLoggedFor)
{
    const std::string refusal = "received AUTHENTICATION_FAILED notify error";
    // Stopped after it: the user's stop is no failure.
    start();
    state.logged(refusal);
    state.stopAccepted();
    read(300ms, {});
    ASSERT_EQ(state.status(), VPNStatus::Disconnected);
    EXPECT_FALSE(state.lastFailure());

    // Up after it (a later exchange went through): a later fall is not the refusal's.
    start(1000ms);
    read(1300ms, { sa("CONNECTING", false) });
    state.logged(refusal);
    read(1600ms, { sa("ESTABLISHED") });
    ASSERT_EQ(state.status(), VPNStatus::Connected);
    read(5000ms, {});
    read(5500ms, {});
    ASSERT_TRUE(state.lastFailure());
    EXPECT_EQ(state.lastFailure()->reason, VPNFailureReason::Unknown);

    // Refused while up (a reauthentication), then down: the refusal.
    start(10000ms);
    read(10300ms, { sa("ESTABLISHED") });
    state.logged(refusal);
    read(15000ms, {});
    read(15500ms, {});
    ASSERT_TRUE(state.lastFailure());
    EXPECT_EQ(state.lastFailure()->reason, VPNFailureReason::WrongCredentials);
}

TEST_F(TunnelStateTest, ATunnelFoundUpIsDatedByTheDaemonsCountWithinWhatWasSeen)
{
    // Found up at the first reading (kelo started while it ran): the daemon's count.
    read(0ms, { sa("ESTABLISHED", true, "1", 5) });
    EXPECT_EQ(state.status(), VPNStatus::Connected);
    EXPECT_EQ(state.connectedDate(), date0 - 5s);

    // Seen down, then up with a count reaching back before that: not before it was seen down.
    state.stopAccepted();
    read(10000ms, {});
    ASSERT_EQ(state.status(), VPNStatus::Disconnected);
    read(10400ms, { sa("ESTABLISHED", true, "2", 1) });
    EXPECT_EQ(state.connectedDate(), date0 + 10000ms);

    // A count that cannot be (none given) dates it at the reading.
    state.stopAccepted();
    read(20000ms, {});
    read(20500ms, { sa("ESTABLISHED", true, "3", std::nullopt) });
    EXPECT_EQ(state.connectedDate(), date0 + 20500ms);
}

} // namespace
