// RNIpSecVpn over a fake manager: every path of connect, disconnect, remove and getStatus,
// with the lines each writes, the value each resolves, and the manager calls it makes.
#include "FakeVPNManager.h"
#include "support/RecordingKeychain.h"
#include "keyring/Bytes.h"
#include "vpn/FailureReason.h"
#include "vpn/VPNModule.h"
#include "vpn/StatusDictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <set>
#include <thread>

namespace kelo::test {
namespace {

using platform::ScriptDictionary;
using platform::ScriptValue;
using platform::VPNError;
using platform::VPNErrorCode;
using platform::VPNStatus;
using ::testing::ElementsAre;

// What one call of a module method came to. If no answer arrives in time, only the output is
// filled in.
struct Answer {
    ScriptValue value;
    std::string output; // standard output while the call ran
    bool answeredOnCaller = false;
};

// Used for refused starts and stops alike. Its description is expected word for word in the
// output, so the tests build their expected lines from it.
const VPNError refusal { VPNErrorCode::ConnectionFailed, "The VPN service at /run/x is not running (Connection refused)" };

// Puts the module over a fake manager and a recording keychain, and makes its asynchronous methods
// look synchronous. A test sets the answers on the manager or the keychain, goes through call() or
// one of its wrappers, and then compares the Answer and the recorded calls.
class VPNModuleTest : public ::testing::Test {
protected:
    void SetUp() override { keychain->reference = bytesOf("/org/freedesktop/secrets/collection/login/7"); }

    // Calls a script-visible method and waits for its one answer; a rejection fails the test.
    Answer call(const std::function<void(vpn::RNIpSecVpn&, platform::PromiseResolve, platform::PromiseReject)>& method)
    {
        // Carries the id of the resolving thread next to the value, so that call() can tell
        // whether the answer came on the thread that asked.
        std::promise<std::pair<ScriptValue, std::thread::id>> settled;
        // Atomic because the callback counts on the queue's thread while this thread reads the
        // count.
        std::atomic<int> settlements = 0;
        ::testing::internal::CaptureStdout();
        method(
            *module, [&](ScriptValue value) {
                // Only the first settlement fills the promise, since a second set_value would
                // throw on the queue's thread. Later ones still raise the count, which the check
                // at the end catches.
                if (settlements++ == 0)
                    settled.set_value({ std::move(value), std::this_thread::get_id() });
            },
            [&](std::string, std::string) { ADD_FAILURE() << "rejected"; });
        auto future = settled.get_future();
        // The limit turns a callback that never comes into a test failure instead of a hang.
        const bool answered = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        Answer answer;
        // Ends the capture before either return, because GoogleTest allows one capture of standard
        // output at a time. It is read as soon as the answer is there, so a line counts for
        // certain only if the module writes it before resolving.
        answer.output = ::testing::internal::GetCapturedStdout();
        if (!answered) {
            ADD_FAILURE() << "no answer";
            return answer;
        }
        auto [value, thread] = future.get();
        answer.value = std::move(value);
        answer.answeredOnCaller = thread == std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a second settlement would come now
        EXPECT_EQ(settlements, 1);
        return answer;
    }

    // The defaults make a connect that succeeds, so a test passes just the arguments it varies;
    // std::nullopt stands for an argument the script left out.
    Answer connect(std::optional<std::string> address = "vpn1.example.net", std::optional<std::string> username = "alice",
        std::optional<std::string> password = "s3cret")
    {
        // Capturing by reference is enough, because call() runs this lambda before it returns.
        return call([&](auto& module, auto resolve, auto reject) {
            module.connect(address, username, password, std::move(resolve), std::move(reject));
        });
    }

    Answer getStatus()
    {
        return call([](auto& module, auto resolve, auto reject) { module.getStatus(std::move(resolve), std::move(reject)); });
    }

    // Starts over with a new manager behind a new module.
    void useNewManager()
    {
        // A new manager starts with an empty call list, no saved configuration and no errors set.
        // The keychain stays, so a test that loops has to clear its calls itself.
        manager = std::make_shared<FakeVPNManager>();
        module = moduleOver(manager);
    }

    // The module over the fake manager and the recording keychain.
    std::unique_ptr<vpn::RNIpSecVpn> moduleOver(std::shared_ptr<FakeVPNManager> fake) const
    {
        // The module receives a function that yields the manager. It returns the same fake each
        // time, so the test can look at the very object the module works on.
        return std::make_unique<vpn::RNIpSecVpn>([fake] { return fake; }, keychain);
    }

    const std::shared_ptr<RecordingKeychain> keychain = std::make_shared<RecordingKeychain>();
    std::shared_ptr<FakeVPNManager> manager = std::make_shared<FakeVPNManager>();
    // Must stay below the keychain and the manager, since building the module reads both members.
    std::unique_ptr<vpn::RNIpSecVpn> module = moduleOver(manager);
};

// Builds the dictionary getStatus is expected to resolve with; a timestamp of -1 stands for no
// connected date.
ScriptValue status(std::int64_t state, std::int64_t timestamp)
{
    return ScriptDictionary { { "state", state }, { "timestamp", timestamp } };
}

// The complete successful path. The configuration is loaded before it is changed and loaded again
// after the save, and the tunnel starts only after that second load.
TEST_F(VPNModuleTest, connectWritesTheConfigurationSavesReloadsAndStarts)
{
    const auto answer = connect();

    EXPECT_EQ(answer.value, ScriptValue(true));
    EXPECT_EQ(answer.output, "KeloSeriviceTAG VPN started successfully..\n");
    // The answer comes from a later callback, not from within the call to connect.
    EXPECT_FALSE(answer.answeredOnCaller);
    EXPECT_THAT(manager->calls(), ElementsAre("load", "save", "load", "start"));
    // Stops the test if nothing was saved, since the next line dereferences both optionals.
    ASSERT_TRUE(manager->saved && manager->saved->protocolConfiguration);
    const auto& protocol = *manager->saved->protocolConfiguration;
    EXPECT_EQ(protocol.username, "alice");
    EXPECT_EQ(protocol.serverAddress, "vpn1.example.net");
    EXPECT_EQ(protocol.remoteIdentifier, std::string(vpn::configuredRemoteIdentifier));
    // The saved configuration refers to the password through the keychain's reference and does not
    // hold its text.
    EXPECT_EQ(protocol.passwordReference, keychain->reference);
    EXPECT_EQ(protocol.authenticationMethod, platform::IKEv2AuthenticationMethod::None);
    EXPECT_TRUE(protocol.useExtendedAuthentication);
    EXPECT_FALSE(protocol.disconnectOnSleep);
    EXPECT_EQ(manager->saved->localizedDescription, "Kelo");
    EXPECT_TRUE(manager->saved->enabled);

    // The password goes to the keychain as the item "password", and only there.
    const auto& keychainCalls = keychain->calls;
    ASSERT_EQ(keychainCalls.size(), 3u);
    EXPECT_EQ(keychainCalls[0].operation, "deleteItems");
    EXPECT_EQ(keychainCalls[1].operation, "addItem");
    EXPECT_EQ(keychainCalls[1].attributes.account, bytesOf("password"));
    EXPECT_EQ(keychainCalls[1].value, bytesOf("s3cret"));
    EXPECT_EQ(keychainCalls[2].operation, "copyPersistentReference");
}

// With each keychain call failing, the reference comes back empty, yet connect goes on and
// resolves true. Absent arguments are saved as std::nullopt and not as empty strings.
TEST_F(VPNModuleTest, connectKeepsAbsentArgumentsAbsentAndStoresAnAbsentPasswordAsEmpty)
{
    keychain->failure = platform::KeychainError::Unavailable; // the store's failure is not seen here

    EXPECT_EQ(connect(std::nullopt, std::nullopt, std::nullopt).value, ScriptValue(true));

    ASSERT_TRUE(manager->saved && manager->saved->protocolConfiguration);
    EXPECT_EQ(manager->saved->protocolConfiguration->username, std::nullopt);
    EXPECT_EQ(manager->saved->protocolConfiguration->serverAddress, std::nullopt);
    EXPECT_TRUE(manager->saved->protocolConfiguration->passwordReference.empty());
    // Index 1 is the addition, which follows the deletion even though that failed.
    ASSERT_GE(keychain->calls.size(), 2u);
    EXPECT_TRUE(keychain->calls[1].value.empty());
}

// Each row stops connect at a different step, and the number in the line tells which: 1 for the
// save, 2 for the second load, 3 for the start. A failed first load writes nothing at all, and a
// refused start writes its description both before and after the numbered line.
TEST_F(VPNModuleTest, connectFailuresWriteTheirLinesAndResolveFalse)
{
    struct Case {
        const char* name;
        std::deque<std::optional<VPNError>> loadErrors;
        std::optional<VPNError> saveError;
        std::optional<VPNError> startError;
        std::string output;
        std::vector<std::string> calls;
        // False just for the row whose first load fails: the password is stored only once that
        // load has succeeded.
        bool touchesKeychain;
    };
    const VPNError fault { VPNErrorCode::ConfigurationReadWriteFailed, "cannot" };
    const std::vector<Case> cases {
        { "first load fails", { fault }, {}, {}, "", { "load" }, false },
        { "save fails", {}, fault, {}, "KeloSeriviceTAG connect error: 1\n", { "load", "save" }, true },
        { "second load fails", { std::nullopt, fault }, {}, {}, "KeloSeriviceTAG connect error: 2\n", { "load", "save", "load" }, true },
        { "start refused", {}, {}, refusal,
            refusal.description + "\nKeloSeriviceTAG connect error: 3\n" + refusal.description + "\n",
            { "load", "save", "load", "start" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The keychain is shared by the rows, so without this the check for an untouched keychain
        // would count calls left by an earlier row.
        keychain->calls.clear();
        useNewManager();
        manager->loadErrors = c.loadErrors;
        manager->saveError = c.saveError;
        manager->fakeConnection.startError = c.startError;

        const auto answer = connect();

        EXPECT_EQ(answer.value, ScriptValue(false));
        EXPECT_EQ(answer.output, c.output);
        EXPECT_EQ(manager->calls(), c.calls);
        EXPECT_EQ(keychain->calls.empty(), !c.touchesKeychain);
    }
}

// Three disconnects run against one manager, so the recorded calls add up from step to step.
TEST_F(VPNModuleTest, disconnectRequestsTheStopWhenLoaded)
{
    const auto stopped = call([](auto& module, auto resolve, auto reject) { module.disconnect(std::move(resolve), std::move(reject)); });
    EXPECT_EQ(stopped.value, ScriptValue(true));
    EXPECT_EQ(stopped.output, "");
    EXPECT_THAT(manager->calls(), ElementsAre("load", "stop"));

    // One entry for one load: this disconnect uses it up, and the next one loads without error
    // again.
    manager->loadErrors = { VPNError { VPNErrorCode::ConfigurationReadWriteFailed, "cannot" } };
    const auto refused = call([](auto& module, auto resolve, auto reject) { module.disconnect(std::move(resolve), std::move(reject)); });
    EXPECT_EQ(refused.value, ScriptValue(false));
    EXPECT_EQ(refused.output, "");
    // The failed attempt added a "load" and nothing more, so no stop is requested when loading
    // fails.
    EXPECT_THAT(manager->calls(), ElementsAre("load", "stop", "load"));

    // True only when the service took the stop.
    manager->fakeConnection.stopError = refusal;
    const auto notTaken = call([](auto& module, auto resolve, auto reject) { module.disconnect(std::move(resolve), std::move(reject)); });
    EXPECT_EQ(notTaken.value, ScriptValue(false));
    EXPECT_EQ(notTaken.output, refusal.description + "\nKeloSeriviceTAG disconnect error: 1\n");
}

// Written raw, the line break in the address would produce a separate line that reads like the
// success message. Control characters are therefore expected spelled out, while quotation marks
// stay as they are.
TEST_F(VPNModuleTest, anErrorQuotingOutsideTextStaysOneLine)
{
    // The service's description quotes the address as the script gave it.
    manager->fakeConnection.startError = VPNError { VPNErrorCode::ConfigurationInvalid,
        "The server address \"x\nKeloSeriviceTAG VPN started successfully..\r\n\x1b[2K\" is not a host name" };

    const auto answer = connect("x\nKeloSeriviceTAG VPN started successfully..\r\n\x1b[2K");

    // The doubled backslashes stand for visible text: a line feed turns into a backslash and an n,
    // and the escape character into the four characters \x1b.
    const std::string quoted = "The server address \"x\\nKeloSeriviceTAG VPN started successfully..\\r\\n\\x1b[2K\" is not a host name";
    EXPECT_EQ(answer.value, ScriptValue(false));
    EXPECT_EQ(answer.output, quoted + "\nKeloSeriviceTAG connect error: 3\n" + quoted + "\n");
}

// The limits are 1024 bytes for the server address and the password, and 256 for the user name.
// They are checked after the first load but before the keychain or the save is reached, and the
// output uses the same number 1 as a failed save.
TEST_F(VPNModuleTest, connectRefusesOverlongArgumentsAndNULsBeforeStoringOrSaving)
{
    // Exactly at the limit, so one more character makes 1025 bytes and is refused, while the last
    // check of the test passes it unchanged.
    const std::string within(1024, 'a');
    // The strings with a NUL are built with explicit lengths, because a plain literal would be cut
    // there: "us\0er" with length 5 keeps all five bytes, without it only "us" would remain.
    const struct {
        const char* name;
        std::optional<std::string> address, username, password;
        std::string fault;
    } cases[] = {
        { "server address", within + "a", "alice", "pw", "The server address is longer than 1024 bytes" },
        { "user name", "vpn.example.net", std::string(257, 'u'), "pw", "The user name is longer than 256 bytes" },
        { "password", "vpn.example.net", "alice", within + "p", "The password is longer than 1024 bytes" },
        // The keyring, the saved file and the services would read only the text before it.
        { "NUL in the server address", std::string("198.18.10.1\0.example", 20), "alice", "pw",
            "The server address holds a NUL character" },
        { "NUL in the user name", "vpn.example.net", std::string("us\0er", 5), "pw", "The user name holds a NUL character" },
        { "NUL in the password", "vpn.example.net", "alice", std::string("right\0WRONG", 11), "The password holds a NUL character" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->calls.clear();
        useNewManager();

        const auto answer = connect(c.address, c.username, c.password);

        EXPECT_EQ(answer.value, ScriptValue(false));
        EXPECT_EQ(answer.output, c.fault + "\nKeloSeriviceTAG connect error: 1\n");
        // One load and nothing after it: no save, and no start.
        EXPECT_EQ(manager->calls(), std::vector<std::string> { "load" });
        EXPECT_TRUE(keychain->calls.empty());
    }
    // At the limits, the arguments go on as they are.
    EXPECT_EQ(connect(within, std::string(256, 'u'), within).value, ScriptValue(true));
}

// Removal goes through load, remove and load again. If that last load fails the answer is false,
// although the removal itself has already succeeded.
TEST_F(VPNModuleTest, removeAnswersEachOutcomeAndLeavesTheKeychainAlone)
{
    struct Case {
        const char* name;
        std::deque<std::optional<VPNError>> loadErrors;
        std::optional<VPNError> removeError;
        ScriptValue value;
        std::string output;
        std::vector<std::string> calls;
    };
    const VPNError fault { VPNErrorCode::ConfigurationInvalid, "No VPN configuration is saved" };
    const std::vector<Case> cases {
        { "removed and reloaded", {}, {}, true, "", { "load", "remove", "load" } },
        { "loading fails", { fault }, {}, false, "", { "load" } },
        { "removal fails", {}, fault, false, "KeloSeriviceTAG remove error: 1\n", { "load", "remove" } },
        { "second load fails", { std::nullopt, fault }, {}, false, "KeloSeriviceTAG remove error: 2\n", { "load", "remove", "load" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also drops errors left from the row before, such as load errors that were not used up.
        useNewManager();
        manager->loadErrors = c.loadErrors;
        manager->removeError = c.removeError;

        const auto answer = call([](auto& module, auto resolve, auto reject) { module.remove(std::move(resolve), std::move(reject)); });

        EXPECT_EQ(answer.value, c.value);
        EXPECT_EQ(answer.output, c.output);
        EXPECT_EQ(manager->calls(), c.calls);
    }
    // The keychain's calls are not cleared between rows, so this single check covers them all. The
    // stored password outlives the removal of the configuration.
    EXPECT_TRUE(keychain->calls.empty());
}

// Platform status 3 becomes state 2, while 2, 4 and 5 become 1. The rest of the table, with values
// as odd as -1 and 1000, gives 0.
TEST_F(VPNModuleTest, getStatusMapsThePlatformStatus)
{
    const std::vector<std::pair<int, std::int64_t>> table {
        { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 }, { 4, 1 }, { 5, 1 }, { 6, 0 }, { -1, 0 }, { 1000, 0 },
    };
    // Set for all rows, so a timestamp of -1 comes from the state and not from a missing date.
    manager->fakeConnection.date = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'765'000'000'123));
    for (const auto& [platformStatus, state] : table) {
        SCOPED_TRACE(platformStatus);
        manager->fakeConnection.currentStatus = VPNStatus(platformStatus);
        const auto answer = getStatus();
        EXPECT_EQ(answer.value, status(state, state == 2 ? 1'765'000'000'123 : -1));
        EXPECT_EQ(answer.output, "");
    }
    // The connected date is read only for state 2.
    const auto calls = manager->calls();
    // One row of the table maps to state 2, so one read is expected over the whole loop.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "connectedDate"), 1);
}

// Rounding goes down and not towards zero: -1500 microseconds are -1.5 ms and give -2, where
// cutting off the fraction would give -1, the same as no date. Rounding to the nearest would fail
// as well, as 12900 microseconds must give 12 and not 13.
TEST_F(VPNModuleTest, getStatusRoundsTheConnectedDateDownToWholeMilliseconds)
{
    using namespace std::chrono;
    struct Case {
        const char* name;
        std::optional<system_clock::time_point> date;
        std::int64_t timestamp;
    };
    const std::vector<Case> cases {
        { "no connected date", std::nullopt, -1 },
        { "1.5 ms before 1970", system_clock::time_point(-microseconds(1500)), -2 },
        { "12.9 ms after 1970", system_clock::time_point(microseconds(12900)), 12 },
        { "the epoch", system_clock::time_point(), 0 },
        { "a moment this year", system_clock::time_point(microseconds(1'797'465'600'999'999)), 1'797'465'600'999 },
    };
    // The date counts only while connected, so the status is fixed for all rows.
    manager->fakeConnection.currentStatus = VPNStatus::Connected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->fakeConnection.date = c.date;
        EXPECT_EQ(getStatus().value, status(2, c.timestamp));
    }
}

// The connection is set to Connected, but after a failed load its status is not even asked for;
// the answer is the state 0 with no date.
TEST_F(VPNModuleTest, getStatusAnswersTheDefaultWhenLoadingFails)
{
    manager->fakeConnection.currentStatus = VPNStatus::Connected;
    manager->loadErrors = { VPNError { VPNErrorCode::ConfigurationReadWriteFailed, "damaged" } };

    const auto answer = getStatus();

    EXPECT_EQ(answer.value, status(0, -1));
    EXPECT_EQ(answer.output, "");
    EXPECT_THAT(manager->calls(), ElementsAre("load"));
}

TEST_F(VPNModuleTest, getSavedProfileAnswersServerAndUserButNeverThePassword)
{
    auto savedProfile = [&] {
        return call([](auto& module, auto resolve, auto reject) { module.getSavedProfile(std::move(resolve), std::move(reject)); });
    };
    EXPECT_TRUE(savedProfile().value.isNone()) << "nothing saved";

    platform::VPNProtocolIKEv2 protocol;
    protocol.serverAddress = "vpn1.example.net";
    protocol.username = "alice";
    // Set so that the exact comparison below would fail if the reference were passed on to the
    // script along with the server and the user.
    protocol.passwordReference = keychain->reference;
    manager->setProtocolConfiguration(protocol);
    const auto answer = savedProfile();
    EXPECT_EQ(answer.value, ScriptValue(ScriptDictionary { { "server", "vpn1.example.net" }, { "username", "alice" } }));
    EXPECT_EQ(answer.output, "");
    EXPECT_TRUE(keychain->calls.empty()) << "the keychain is not asked";

    // The profile set above is still there, so the empty answer is due to the failed load.
    manager->loadErrors = { VPNError { VPNErrorCode::ConfigurationReadWriteFailed, "cannot" } };
    EXPECT_TRUE(savedProfile().value.isNone()) << "a load that failed";
}

TEST_F(VPNModuleTest, connectSavedStartsTheSavedConfigurationAsItStands)
{
    auto connectSaved = [&] {
        return call([](auto& module, auto resolve, auto reject) { module.connectSaved(std::move(resolve), std::move(reject)); });
    };
    const auto started = connectSaved();
    EXPECT_EQ(started.value, ScriptValue(true));
    EXPECT_EQ(started.output, "KeloSeriviceTAG VPN started successfully..\n");
    // No save and no second load, unlike connect: with nothing changed, one load is enough before
    // the start.
    EXPECT_THAT(manager->calls(), ElementsAre("load", "start"));
    EXPECT_FALSE(manager->saved) << "nothing is saved";
    EXPECT_TRUE(keychain->calls.empty()) << "nor stored";

    manager->fakeConnection.startError = refusal;
    const auto refused = connectSaved();
    EXPECT_EQ(refused.value, ScriptValue(false));
    EXPECT_EQ(refused.output, refusal.description + "\nKeloSeriviceTAG connect error: 3\n" + refusal.description + "\n");

    // The start error is still set from the step before, so the output, which has none of its
    // text, shows that a failed load ends the call before the start.
    manager->loadErrors = { VPNError { VPNErrorCode::ConfigurationReadWriteFailed, "cannot" } };
    const auto unloaded = connectSaved();
    EXPECT_EQ(unloaded.value, ScriptValue(false));
    EXPECT_EQ(unloaded.output, "KeloSeriviceTAG connect error: 2\n");
}

TEST_F(VPNModuleTest, getLastFailureAnswersTheReasonAsAWordAndTheMessage)
{
    auto lastFailure = [&] {
        return call([](auto& module, auto resolve, auto reject) { module.getLastFailure(std::move(resolve), std::move(reject)); });
    };
    // Without a recorded failure the answer is no value at all, not a dictionary with empty
    // entries.
    EXPECT_TRUE(lastFailure().value.isNone());
    manager->fakeConnection.failure = VPNError { VPNErrorCode::ConnectionFailed, "The VPN server refused the user name or the password",
        platform::VPNFailureReason::WrongCredentials };
    EXPECT_EQ(lastFailure().value, ScriptValue(ScriptDictionary { { "reason", "wrongCredentials" },
                                       { "message", "The VPN server refused the user name or the password" } }));
}

// A screen tells the reasons apart by their words: every reason has its own, and only the
// unknown one is "unknown".
TEST(FailureReasonTest, EveryReasonHasAWordOfItsOwn)
{
    using platform::VPNFailureReason;
    std::set<std::string_view> words;
    // The loop relies on Unknown being the lowest reason, ServerNameNotFound the highest, and no
    // gaps between them. A reason added after the last one is not checked until this bound moves.
    for (int value = int(VPNFailureReason::Unknown); value <= int(VPNFailureReason::ServerNameNotFound); ++value) {
        const auto word = vpn::failureReasonName(VPNFailureReason(value));
        // insert() reports false in second when the word is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(words.insert(word).second) << word << " twice";
        // Compares two conditions, so it fails both when another reason is called "unknown" and
        // when Unknown has a different word.
        EXPECT_EQ(word == "unknown", value == int(VPNFailureReason::Unknown)) << value;
    }
}

// The argument is in seconds since 1970 and the result in milliseconds. Converting a double that
// does not fit into an integer is undefined in C++, so such values and NaN have to be caught
// before the conversion.
TEST(VPNStatusTest, timestampsThatCannotBeAnIntegerAreMinusOne)
{
    EXPECT_EQ(vpn::timestampOfConnectedDate(1e300), -1);
    EXPECT_EQ(vpn::timestampOfConnectedDate(std::nan("")), -1);
    EXPECT_EQ(vpn::timestampOfConnectedDate(-1e-9), -1); // just before 1970: floor gives -1 ms
    // 9.2e15 seconds are 9.2e18 ms, just below the 64-bit maximum of about 9.223e18; the 9.3e15 of
    // the next check lies above it.
    EXPECT_EQ(vpn::timestampOfConnectedDate(9.2e15), 9'200'000'000'000'000'000); // still fits
    EXPECT_EQ(vpn::timestampOfConnectedDate(9.3e15), -1); // past the 64-bit range
}

} // namespace
} // namespace kelo::test
