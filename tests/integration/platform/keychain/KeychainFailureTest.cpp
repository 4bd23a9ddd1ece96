// Every keychain call where the keyring cannot be used: each case runs once in each failure
// state of the keyring test bed (no session bus, a bus without a keyring daemon, a locked
// default collection, a daemon that never answers). Each call fails as that state makes it
// fail, within the keychain's deadline, without a word on standard output or error; the
// credential store answers the empty reference.
#include "keyring/Bytes.h"
#include "CapturedOutput.h"
#include "keyring/KeyringTestbed.h"
#include "platform/keychain/Keychain.h"
#include "vpn/KeychainService.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace kelo::test {
namespace {

// The keyring the test bed started, through the Secret Service.
kelo::platform::SecretServiceKeychain keychain;

using platform::Keychain;
using platform::KeychainError;
using Clock = std::chrono::steady_clock;

// How much later than the deadline a call may return: the unwinding after the cancellation,
// on a machine busy with other tests.
constexpr auto lateness = std::chrono::milliseconds(500);

const platform::GenericPasswordAttributes passwordItem {
    .generic = bytesOf("password"),
    .account = bytesOf("password"),
    .service = "Kelo",
};

// A path of the kind an item of the default collection has.
const std::string itemPath = "/org/freedesktop/secrets/collection/login/1";

struct FailingCall {
    const char* name;
    std::function<std::optional<KeychainError>()> call; // the error, none on success
    // The error in each state, where it is not the state's own (`stateErrors`).
    std::map<std::string, KeychainError> exceptions;
    friend void PrintTo(const FailingCall& failing, std::ostream* out) { *out << failing.name; }
};

template<typename Result>
std::optional<KeychainError> errorOf(const Result& result)
{
    return result ? std::nullopt : std::optional(result.error());
}

const std::map<std::string, KeychainError> stateErrors {
    { "without-bus", KeychainError::Unavailable },
    { "without-daemon", KeychainError::Unavailable },
    { "locked", KeychainError::Locked },
    { "hung", KeychainError::DeadlineExceeded },
};

const FailingCall failingCalls[] = {
    { "deleteItems", [] { return errorOf(keychain.deleteItems(passwordItem)); }, {} },
    { "addItem", [] { return errorOf(keychain.addItem(passwordItem, bytesOf("hunter2"))); }, {} },
    { "copyPersistentReference", [] { return errorOf(keychain.copyPersistentReference(passwordItem)); }, {} },
    // Reading a value needs no default collection; the locked one holds no item at that path
    // (an item that is there and locked is KeychainTest's).
    { "copyValue", [] { return errorOf(keychain.copyValue(bytesOf(itemPath))); }, { { "locked", KeychainError::ItemNotFound } } },
};

class KeychainFailureTest : public KeyringTestbedTest<::testing::TestWithParam<FailingCall>> {
protected:
    void SetUp() override
    {
        KeyringTestbedTest::SetUp();
        ASSERT_TRUE(stateErrors.contains(testbedState())) << "not a failure state: " << testbedState();
    }
};

TEST_P(KeychainFailureTest, failsWithinTheDeadlineWithTheStatesError)
{
    const auto& failing = GetParam();
    const auto exception = failing.exceptions.find(testbedState());
    const auto expected = exception != failing.exceptions.end() ? exception->second : stateErrors.at(testbedState());

    CapturedOutput output;
    const auto start = Clock::now();
    const auto error = failing.call();
    const auto took = Clock::now() - start;
    const auto printed = output.text();

    ASSERT_TRUE(error.has_value()) << failing.name << " succeeded";
    EXPECT_EQ(*error, expected);
    EXPECT_LE(took, platform::keychainDeadline + lateness);
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Calls, KeychainFailureTest, ::testing::ValuesIn(failingCalls),
    [](const auto& info) { return std::string(info.param.name); });

class KeychainServiceFailureTest : public KeyringTestbedTest<> {
};

TEST_F(KeychainServiceFailureTest, referenceIsEmptyWithinTheDeadline)
{
    vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
    CapturedOutput output;
    const auto start = Clock::now();
    const auto reference = store.itemReference("password");
    const auto took = Clock::now() - start;
    const auto printed = output.text();

    EXPECT_TRUE(reference.empty()) << textOf(reference);
    EXPECT_LE(took, platform::keychainDeadline + lateness);
    EXPECT_EQ(printed, "");
}

// Storing makes two keychain calls, a deletion and an addition, each with its deadline.
TEST_F(KeychainServiceFailureTest, storeEndsWithinTwoDeadlinesAndLeavesNoReference)
{
    vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
    CapturedOutput output;
    const auto start = Clock::now();
    store.storeItem("password", "hunter2");
    const auto took = Clock::now() - start;
    const auto reference = store.itemReference("password");
    const auto printed = output.text();

    EXPECT_LE(took, 2 * platform::keychainDeadline + lateness);
    EXPECT_TRUE(reference.empty()) << textOf(reference);
    EXPECT_EQ(printed, "");
}

} // namespace
} // namespace kelo::test
