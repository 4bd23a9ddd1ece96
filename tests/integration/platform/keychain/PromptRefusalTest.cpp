// The keychain's Secret Service proxy refuses prompts: in the keyring test bed's locked
// state, asked to unlock the default collection, gnome-keyring wants a prompt; the proxy
// fails the unlock at once instead of showing it, and the collection stays locked.
#define SECRET_API_SUBJECT_TO_CHANGE // secret_service_unlock_dbus_paths_sync

#include "keyring/KeyringTestbed.h"
#include "platform/keychain/GLibOwned.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/PromptlessService.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kelo::test {
namespace {

// The keyring the test bed started, through the Secret Service.
kelo::platform::SecretServiceKeychain keychain;

using PromptRefusalTest = KeyringTestbedTest<>;

TEST_F(PromptRefusalTest, unlockingFailsWithoutAPrompt)
{
    ASSERT_EQ(testbedState(), "locked");
    GError* error = nullptr;
    const platform::GObjectOwned<SecretService> service(
        secret_service_open_sync(platform::promptlessServiceType(), nullptr, SECRET_SERVICE_NONE, nullptr, &error));
    ASSERT_TRUE(service) << (error ? error->message : "");

    const gchar* paths[] = { "/org/freedesktop/secrets/collection/login", nullptr };
    gchar** unlocked = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int count = secret_service_unlock_dbus_paths_sync(service.get(), paths, nullptr, &unlocked, &error);
    const auto took = std::chrono::steady_clock::now() - start;
    const platform::GErrorOwned refusal(error);
    const platform::GStringsOwned unlockedPaths(unlocked);

    EXPECT_LE(count, 0);
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(g_error_matches(refusal.get(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) << refusal->message;
    EXPECT_LE(took, platform::keychainDeadline);
    const auto reference = keychain.copyPersistentReference({ .generic = {}, .account = {}, .service = "Kelo" });
    ASSERT_FALSE(reference);
    EXPECT_EQ(reference.error(), platform::KeychainError::Locked);
}

} // namespace
} // namespace kelo::test
