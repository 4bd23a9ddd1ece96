// The credential store's algorithms over a recording keychain: the calls it makes, with which
// attribute set, and what it makes of their answers.
#include "support/RecordingKeychain.h"
#include "keyring/Bytes.h"
#include "vpn/KeychainService.h"

#include <gtest/gtest.h>

#include <string>

namespace kelo::test {
namespace {

using platform::KeychainError;

// The store's item layout for `key`.
void expectItemFor(const platform::GenericPasswordAttributes& attributes, const std::string& key)
{
    // The key is expected in both the generic and the account attribute, while service and
    // accessibility are the same for all items.
    EXPECT_EQ(attributes.generic, bytesOf(key));
    EXPECT_EQ(attributes.account, bytesOf(key));
    EXPECT_EQ(attributes.service, "Kelo");
    EXPECT_EQ(attributes.accessible, platform::KeychainAccessibility::AlwaysThisDeviceOnly);
}

class KeychainServiceTest : public ::testing::Test {
protected:
    // Declared before the store, whose initializer uses it; members are built in declaration
    // order.
    const std::shared_ptr<RecordingKeychain> keychain = std::make_shared<RecordingKeychain>();
    vpn::KeychainService store { keychain };
};

// The letters outside ASCII in key and value check that their bytes reach the keychain unchanged.
TEST_F(KeychainServiceTest, storeDeletesThenAddsTheSameItem)
{
    store.storeItem("pässword", "hünter2");

    const auto& calls = keychain->calls;
    // An assertion that stops the test, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, "deleteItems");
    expectItemFor(calls[0].attributes, "pässword");
    EXPECT_EQ(calls[1].operation, "addItem");
    expectItemFor(calls[1].attributes, "pässword");
    EXPECT_EQ(calls[1].value, bytesOf("hünter2"));
}

TEST_F(KeychainServiceTest, storeAddsAlsoWhenTheDeletionFails)
{
    // The failure applies to the addition as well, so the test can only check that the addition
    // was attempted. A first store finds nothing to delete, and giving up there would mean that no
    // new item was ever added.
    keychain->failure = KeychainError::ItemNotFound;
    store.storeItem("password", "hunter2");

    ASSERT_EQ(keychain->calls.size(), 2u);
    EXPECT_EQ(keychain->calls[1].operation, "addItem");
}

// The keychain's bytes come back as they are, from a single call: asking for a reference neither
// deletes nor adds anything.
TEST_F(KeychainServiceTest, referenceIsTheKeychainsForTheItem)
{
    keychain->reference = bytesOf("/org/freedesktop/secrets/collection/login/7");
    const auto reference = store.itemReference("");

    EXPECT_EQ(reference, keychain->reference);
    ASSERT_EQ(keychain->calls.size(), 1u);
    EXPECT_EQ(keychain->calls[0].operation, "copyPersistentReference");
    expectItemFor(keychain->calls[0].attributes, "");
}

class KeychainServiceFailureTest : public KeychainServiceTest, public ::testing::WithParamInterface<KeychainError> {
};

TEST_P(KeychainServiceFailureTest, referenceIsZeroBytes)
{
    // A reference is set although the call fails, so the empty result must come from the error and
    // not from a keychain with nothing to give.
    keychain->reference = bytesOf("/org/freedesktop/secrets/collection/login/7");
    keychain->failure = GetParam();

    EXPECT_TRUE(store.itemReference("password").empty());
}

// Runs the test once for each error listed. The list is kept by hand, so a new KeychainError is
// not covered until it is added.
INSTANTIATE_TEST_SUITE_P(Errors, KeychainServiceFailureTest,
    ::testing::Values(KeychainError::Unavailable, KeychainError::NoDefaultCollection, KeychainError::Locked,
        KeychainError::ItemNotFound, KeychainError::DuplicateItem, KeychainError::InvalidAttributes,
        KeychainError::InteractionNotAllowed, KeychainError::DeadlineExceeded));

} // namespace
} // namespace kelo::test
