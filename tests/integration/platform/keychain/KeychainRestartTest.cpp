// The keychain's one link to the Secret Service when the service it was opened with goes away.
// A keyring daemon restarted between two calls (keyring-testbed --restart-daemon: the daemon
// stopped by its PID, a new one on the same bus holding the same collection): the first call
// after the restart may fail, with the service unavailable and within the deadline; the one
// after it works against the new daemon, whatever each of them is. Every case has opened the
// link and its encrypted session before. And a session bus address that changes between two
// calls: the next call is made on the bus the address names.
#include "support/ChildProcess.h"
#include "keyring/Bytes.h"
#include "keyring/KeyringTestbed.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace kelo::test {
namespace {

// The keyring the test bed started, through the Secret Service.
kelo::platform::SecretServiceKeychain keychain;

using platform::GenericPasswordAttributes;
using platform::Keychain;
using platform::KeychainError;
using Clock = std::chrono::steady_clock;

const GenericPasswordAttributes storedItem { .generic = bytesOf("password"), .account = bytesOf("password"), .service = "Kelo" };
const GenericPasswordAttributes newItem { .generic = bytesOf("other"), .account = bytesOf("other"), .service = "Kelo" };

// The unwinding after a cancellation, on a machine busy with other tests.
constexpr auto lateness = std::chrono::milliseconds(500);

template<typename Result>
std::optional<KeychainError> errorOf(const Result& result)
{
    return result ? std::nullopt : std::optional(result.error());
}

struct CallAfterRestart {
    const char* name;
    // The call, given the stored item's reference; the error, none on success.
    std::function<std::optional<KeychainError>(const std::vector<std::byte>& reference)> call;
    friend void PrintTo(const CallAfterRestart& call, std::ostream* out) { *out << call.name; }
};

const CallAfterRestart callsAfterRestart[] = {
    { "copyValue", [](const auto& reference) {
         const auto value = keychain.copyValue(reference);
         if (value && *value != bytesOf("hunter2"))
             ADD_FAILURE() << "copyValue answered " << textOf(*value);
         return errorOf(value);
     } },
    { "copyPersistentReference", [](const auto& reference) {
         const auto found = keychain.copyPersistentReference(storedItem);
         if (found && *found != reference)
             ADD_FAILURE() << "copyPersistentReference answered " << textOf(*found);
         return errorOf(found);
     } },
    // The second call adds nothing when the first did: it fails with DuplicateItem then.
    { "addItem", [](const auto&) {
         const auto added = keychain.addItem(newItem, bytesOf("new"));
         return added || added.error() == KeychainError::DuplicateItem ? std::nullopt : errorOf(added);
     } },
    { "deleteItems", [](const auto&) { return errorOf(keychain.deleteItems(newItem)); } },
    { "isDefaultCollectionLocked", [](const auto&) {
         const auto locked = keychain.isDefaultCollectionLocked();
         if (locked && *locked)
             ADD_FAILURE() << "the restarted daemon's collection is unlocked";
         return errorOf(locked);
     } },
};

class KeychainRestartTest : public KeyringTestbedTest<::testing::TestWithParam<CallAfterRestart>> {
protected:
    // Restarts the test bed's daemon; fails the case when the test bed cannot.
    static void restartDaemon()
    {
        const auto run = runProgram(KEYRING_TESTBED, { "--restart-daemon" });
        ASSERT_EQ(run.status, 0) << run.err;
    }
};

TEST_P(KeychainRestartTest, costsOneFailedCallAtMost)
{
    ASSERT_EQ(testbedState(), "unlocked");
    ASSERT_TRUE(keychain.addItem(storedItem, bytesOf("hunter2")));
    const auto reference = keychain.copyPersistentReference(storedItem);
    ASSERT_TRUE(reference);
    ASSERT_EQ(keychain.copyValue(*reference), bytesOf("hunter2")); // the session is open

    ASSERT_NO_FATAL_FAILURE(restartDaemon());
    const auto start = Clock::now();
    const auto first = GetParam().call(*reference);
    const auto took = Clock::now() - start;
    const auto second = GetParam().call(*reference);

    if (first) {
        EXPECT_EQ(*first, KeychainError::Unavailable) << "the first call after the restart";
        EXPECT_LE(took, platform::keychainDeadline + lateness);
    }
    EXPECT_EQ(second, std::nullopt) << "the second call after the restart failed with " << static_cast<int>(*second);
}

INSTANTIATE_TEST_SUITE_P(Calls, KeychainRestartTest, ::testing::ValuesIn(callsAfterRestart),
    [](const auto& info) { return std::string(info.param.name); });

// The value of `name=` on a line of `text`; empty when there is none.
std::string valueOf(const std::string& text, const std::string& name)
{
    const auto start = text.find(name + "=");
    if (start == std::string::npos)
        return {};
    const auto from = start + name.size() + 1;
    return text.substr(from, text.find('\n', from) - from);
}

using KeychainBusAddressTest = KeyringTestbedTest<>;

// A second keyring test bed, B, runs while the address names its bus; the item stored on this
// bed's bus, A, is not found there, and is again once the address names A's bus once more.
TEST_F(KeychainBusAddressTest, callsFollowTheSessionBusAddress)
{
    ASSERT_EQ(testbedState(), "unlocked");
    const std::string addressA = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(keychain.addItem(storedItem, bytesOf("hunter2")));

    std::string printed;
    bool checkedOnB = false;
    const auto checkOnB = [&] {
        const auto onB = keychain.copyPersistentReference(storedItem);
        EXPECT_EQ(errorOf(onB), KeychainError::ItemNotFound) << "the item of bed A was found";
        EXPECT_TRUE(keychain.addItem(newItem, bytesOf("new")));
        const auto added = keychain.copyPersistentReference(newItem);
        ASSERT_TRUE(added);
        EXPECT_EQ(keychain.copyValue(*added), bytesOf("new"));
        checkedOnB = true;
    };
    // Bed B's command prints where it is, then waits until the file "done" is in its folder.
    const auto run = runProgram(KEYRING_TESTBED,
        { "sh", "-c",
            "printf 'address=%s\\nfolder=%s\\nready\\n' \"$DBUS_SESSION_BUS_ADDRESS\" \"$KELO_KEYRING_TESTBED_DIR\" >&2; "
            "while [ ! -e \"$KELO_KEYRING_TESTBED_DIR/done\" ]; do sleep 0.05; done" },
        { .input = {},
            .extraEnvironment = {},
            .marker = "ready\n",
            .whileRunning =
                [&](pid_t) {
                    setenv("DBUS_SESSION_BUS_ADDRESS", valueOf(printed, "address").c_str(), 1);
                    checkOnB();
                    setenv("DBUS_SESSION_BUS_ADDRESS", addressA.c_str(), 1);
                    std::ofstream(valueOf(printed, "folder") + "/done");
                },
            .onErrorOutput = [&](const std::string& text) { printed = text; } });
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(checkedOnB);

    const auto onA = keychain.copyPersistentReference(storedItem);
    ASSERT_TRUE(onA);
    EXPECT_EQ(keychain.copyValue(*onA), bytesOf("hunter2"));
    EXPECT_EQ(errorOf(keychain.copyPersistentReference(newItem)), KeychainError::ItemNotFound);
}

} // namespace
} // namespace kelo::test
