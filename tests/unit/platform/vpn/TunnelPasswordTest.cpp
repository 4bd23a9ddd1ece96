// The tunnel's password over the recording keychain: the value, or why it cannot be had —
// a locked keyring told apart from a password that is not there.
#include "support/RecordingKeychain.h"
#include "keyring/Bytes.h"
#include "platform/vpn/TunnelPassword.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace kelo::platform;
using kelo::test::bytesOf;
using kelo::test::RecordingKeychain;

namespace {

// Two references that differ in the last digit. SetUp stores a password under the first only, so
// the second names an item that is not there.
const auto reference = bytesOf("/org/freedesktop/secrets/collection/login/7");
const auto staleReference = bytesOf("/org/freedesktop/secrets/collection/login/8");

class TunnelPasswordTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a failure or a lock set in one does not
    // reach the next.
    void SetUp() override { keychain.values[reference] = bytesOf("hunter2"); }

    RecordingKeychain keychain;
};

TEST_F(TunnelPasswordTest, IsTheValueTheReferenceNames)
{
    const auto password = readTunnelPassword(keychain, reference);

    ASSERT_TRUE(password.has_value()) << password.error().description;
    EXPECT_EQ(*password, bytesOf("hunter2"));
}

TEST_F(TunnelPasswordTest, ALockedKeyringIsToldApartFromAMissingPassword)
{
    const struct {
        const char* label;
        std::vector<std::byte> reference;
        std::optional<KeychainError> failure; // of every keychain call
        bool collectionLocked;
        VPNFailureReason reason;
    } cases[] = {
        { "the item's collection is locked", reference, KeychainError::Locked, true, VPNFailureReason::KeyringLocked },
        // What connecting with a locked keyring saves: storing failed, there is no item.
        { "no item, the keyring locked", {}, std::nullopt, true, VPNFailureReason::KeyringLocked },
        { "no item, the keyring unlocked", {}, std::nullopt, false, VPNFailureReason::NoSecret },
        { "a stale reference: no item that a lock could hide", staleReference, std::nullopt, true, VPNFailureReason::NoSecret },
        { "no keychain", reference, KeychainError::Unavailable, false, VPNFailureReason::NoSecret },
        { "no answer in time", reference, KeychainError::DeadlineExceeded, false, VPNFailureReason::NoSecret },
        { "no keychain to ask whether it is locked", {}, KeychainError::Unavailable, true, VPNFailureReason::NoSecret },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The keychain is the same for all cases, so both settings are assigned each time, also
        // when there is no failure.
        keychain.failure = c.failure;
        keychain.defaultCollectionLocked = c.collectionLocked;

        const auto password = readTunnelPassword(keychain, c.reference);

        ASSERT_FALSE(password.has_value());
        EXPECT_EQ(password.error().reason, c.reason) << password.error().description;
        // The code is the same in each case, so a caller has to go by the reason to tell a lock
        // from a missing password.
        EXPECT_EQ(password.error().code, VPNErrorCode::ConfigurationInvalid);
    }
}

} // namespace
