// The keychain's item calls against the test bed's real keyring (default collection
// unlocked): what each promises beyond what the credential store shows.
#include "keyring/Bytes.h"
#include "KeyringInspector.h"
#include "keyring/KeyringTestbed.h"
#include "platform/keychain/GLibOwned.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelo::test {
namespace {

// The keyring the test bed started, through the Secret Service.
kelo::platform::SecretServiceKeychain keychain;

using platform::GenericPasswordAttributes;
using platform::Keychain;
using platform::KeychainError;

// The key fills both generic and account, so items for two keys differ in two attributes. Tests
// that need a difference in just one change a copy.
GenericPasswordAttributes itemFor(const std::string& key)
{
    return { .generic = bytesOf(key), .account = bytesOf(key), .service = "Kelo" };
}

platform::GObjectOwned<GDBusConnection> sessionBus()
{
    GError* error = nullptr;
    // GLib hands out one shared session connection per process, with a reference that the owner
    // returned here gives back. The failure text below is evaluated only when the check fails, so
    // a null error is not dereferenced on success.
    platform::GObjectOwned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    const platform::GErrorOwned failure(error);
    EXPECT_TRUE(bus) << failure->message;
    return bus;
}

// The sessions open in the keyring daemon: the children of its session node. Asked on `bus`,
// so the daemon has seen everything sent on it before.
std::size_t openSessions(GDBusConnection* bus)
{
    GError* error = nullptr;
    // The call waits 5000 ms at most, so a daemon that hangs fails the test instead of blocking
    // it.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/session",
        "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    const platform::GErrorOwned failure(error);
    EXPECT_TRUE(reply) << failure->message;
    if (!reply)
        return 0;
    const char* xml = nullptr;
    // The "&s" format borrows the string from the reply, which therefore has to stay alive until
    // the counting is done.
    g_variant_get(reply, "(&s)", &xml);
    std::size_t sessions = 0;
    // Each turn cuts the text one character past the start of the match, so the same node cannot
    // match twice. For example, `<node><node name="a"/><node name="b"/></node>` counts 2, as the
    // outer node has no name.
    for (std::string_view rest = xml; rest.find("<node name=") != std::string_view::npos; ++sessions)
        rest.remove_prefix(rest.find("<node name=") + 1);
    g_variant_unref(reply);
    return sessions;
}

using KeychainTest = KeyringTestbedTest<>;

// The process keeps one session with the daemon for all its calls, whichever thread makes
// them: calls that move secrets and calls that do not leave that one open, and no other. The
// daemon ends it when the process leaves the bus.
TEST_F(KeychainTest, callsShareOneSessionInTheDaemon)
{
    const auto bus = sessionBus();
    ASSERT_TRUE(bus);
    ASSERT_TRUE(keychain.addItem(itemFor("password"), bytesOf("hunter2")));
    const auto reference = keychain.copyPersistentReference(itemFor("password"));
    ASSERT_TRUE(reference);
    // The second thread both reads a secret and stores one, so a session kept per thread would
    // show up in the count. Its checks are EXPECTs because a fatal one would leave only this
    // lambda, and the join makes sure that they are done before the main thread goes on.
    std::thread other([&] {
        EXPECT_EQ(keychain.copyValue(*reference), bytesOf("hunter2"));
        EXPECT_TRUE(keychain.addItem(itemFor("password2"), bytesOf("two")));
    });
    other.join();
    ASSERT_EQ(keychain.copyValue(*reference), bytesOf("hunter2"));
    ASSERT_TRUE(keychain.deleteItems(itemFor("password2")));

    EXPECT_EQ(openSessions(bus.get()), 1u);
}

TEST_F(KeychainTest, addingAnItemThatExistsFailsAndChangesNothing)
{
    ASSERT_TRUE(keychain.addItem(itemFor("password"), bytesOf("first")));
    // The attributes are the same and only the value differs, which shows that the value plays no
    // part in what counts as a duplicate. A caller that wants to replace an item has to delete it
    // first.
    const auto added = keychain.addItem(itemFor("password"), bytesOf("second"));

    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), KeychainError::DuplicateItem);
    EXPECT_EQ(keyringItems({ { "account", "password" } }).size(), 1u);
    const auto reference = keychain.copyPersistentReference(itemFor("password"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(keychain.copyValue(*reference), bytesOf("first"));
}

TEST_F(KeychainTest, deletingTakesTheMatchesOnly)
{
    ASSERT_TRUE(keychain.addItem(itemFor("password"), bytesOf("one")));
    ASSERT_TRUE(keychain.addItem(itemFor("password2"), bytesOf("two")));

    // "password" is a prefix of "password2", whose item must outlive both deletions. The second
    // call has nothing left to match.
    EXPECT_TRUE(keychain.deleteItems(itemFor("password")));
    EXPECT_TRUE(keychain.deleteItems(itemFor("password"))) << "finding none is success";

    const auto gone = keychain.copyPersistentReference(itemFor("password"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), KeychainError::ItemNotFound);
    EXPECT_TRUE(keychain.copyPersistentReference(itemFor("password2")));
}

TEST_F(KeychainTest, itemsDifferingInOneAttributeAreDistinct)
{
    // All three items share the account. The second differs from the first in service alone and
    // the third in generic alone, so a comparison that skipped either attribute would report a
    // duplicate when they are added.
    auto otherService = itemFor("password");
    otherService.service = "Other";
    auto otherGeneric = itemFor("password");
    otherGeneric.generic = bytesOf("another");
    ASSERT_TRUE(keychain.addItem(itemFor("password"), bytesOf("kelo")));
    ASSERT_TRUE(keychain.addItem(otherService, bytesOf("other service")));
    ASSERT_TRUE(keychain.addItem(otherGeneric, bytesOf("other generic")));

    for (const auto& [attributes, value] : { std::pair(itemFor("password"), "kelo"), std::pair(otherService, "other service"),
             std::pair(otherGeneric, "other generic") }) {
        const auto reference = keychain.copyPersistentReference(attributes);
        ASSERT_TRUE(reference);
        EXPECT_EQ(keychain.copyValue(*reference), bytesOf(value));
    }
}

// A locked collection keeps its items but gives none of their values: such an item is
// Locked, not missing, and the keychain tells it without unlocking anything.
TEST_F(KeychainTest, anItemOfALockedCollectionIsLockedNotMissing)
{
    ASSERT_TRUE(keychain.addItem(itemFor("password"), bytesOf("hunter2")));
    // Taken while the collection is unlocked, so that the path is known to name a real item when
    // it is read again after the lock.
    const auto reference = keychain.copyPersistentReference(itemFor("password"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(keychain.isDefaultCollectionLocked(), false);

    ASSERT_NO_FATAL_FAILURE(lockDefaultCollection());
    const auto value = keychain.copyValue(*reference);
    // This path lies in the same locked collection but names no item. It shows that Locked is told
    // for items that exist, not for whatever path lies in a locked collection.
    const auto unknown = keychain.copyValue(bytesOf("/org/freedesktop/secrets/collection/login/999"));

    // The message is evaluated only when the assertion fails, which is when there is a value to
    // dereference.
    ASSERT_FALSE(value) << textOf(*value);
    EXPECT_EQ(value.error(), KeychainError::Locked);
    ASSERT_FALSE(unknown) << textOf(*unknown);
    EXPECT_EQ(unknown.error(), KeychainError::ItemNotFound);
    EXPECT_EQ(keychain.isDefaultCollectionLocked(), true) << "nothing unlocked it";
}

struct UnusableAttributes {
    const char* name;
    GenericPasswordAttributes attributes;
    friend void PrintTo(const UnusableAttributes& unusable, std::ostream* out) { *out << unusable.name; }
};

// Each row spoils one attribute and leaves the others valid. The byte 0xff never occurs in UTF-8,
// 0xc3 opens a sequence that nothing completes, and 0x80 continues one that never began. The text
// with a NUL is given its length, 9, because the literal would otherwise end after "pass".
const UnusableAttributes unusableAttributes[] = {
    { "genericNotUtf8", { .generic = { std::byte { 0xff } }, .account = bytesOf("password"), .service = "Kelo" } },
    { "accountNotUtf8", { .generic = bytesOf("password"), .account = bytesOf("p\xc3"), .service = "Kelo" } },
    { "accountWithNul", { .generic = bytesOf("password"), .account = bytesOf(std::string("pass\0word", 9)), .service = "Kelo" } },
    { "serviceNotUtf8", { .generic = bytesOf("password"), .account = bytesOf("password"), .service = "Kelo\x80" } },
};

class UnusableAttributesTest : public KeyringTestbedTest<::testing::TestWithParam<UnusableAttributes>> {
};

TEST_P(UnusableAttributesTest, failEveryCallBeforeTheKeyringIsTouched)
{
    const auto& attributes = GetParam().attributes;
    // All three calls are made before the first check, so the search at the end covers whatever
    // any of them might have left behind.
    const auto deleted = keychain.deleteItems(attributes);
    const auto added = keychain.addItem(attributes, bytesOf("hunter2"));
    const auto reference = keychain.copyPersistentReference(attributes);

    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), KeychainError::InvalidAttributes);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), KeychainError::InvalidAttributes);
    ASSERT_FALSE(reference);
    EXPECT_EQ(reference.error(), KeychainError::InvalidAttributes);
    // Searching by schema alone also finds an item that was stored with its text cut short or
    // altered, which a search by the given attributes would miss.
    EXPECT_TRUE(keyringItems({ { "xdg:schema", "kelo.keychain.GenericPassword" } }).empty());
}

INSTANTIATE_TEST_SUITE_P(Attributes, UnusableAttributesTest, ::testing::ValuesIn(unusableAttributes),
    [](const auto& info) { return std::string(info.param.name); });

struct ReferenceToNothing {
    const char* name;
    std::string reference;
    friend void PrintTo(const ReferenceToNothing& reference, std::ostream* out) { *out << reference.name; }
};

// The rows go from bytes that are no object path to well-formed paths with no item behind them. In
// "withNul", reading only up to the NUL would leave a well-formed item path, and
// "theServiceItself" names an object that exists but is not an item.
const ReferenceToNothing referencesToNothing[] = {
    { "empty", "" },
    { "notAPath", "password" },
    { "withNul", std::string("/org/freedesktop/secrets/collection/login/1") + '\0' },
    { "unknownItem", "/org/freedesktop/secrets/collection/login/999" },
    { "unknownCollection", "/org/freedesktop/secrets/collection/nothing/1" },
    { "theServiceItself", "/org/freedesktop/secrets" },
};

class ReferenceToNothingTest : public KeyringTestbedTest<::testing::TestWithParam<ReferenceToNothing>> {
};

TEST_P(ReferenceToNothingTest, givesNoValue)
{
    // An item exists, so that a reference to it by mistake would show.
    ASSERT_TRUE(keychain.addItem(itemFor("password"), bytesOf("hunter2")));
    const auto value = keychain.copyValue(bytesOf(GetParam().reference));

    ASSERT_FALSE(value) << textOf(*value);
    // Malformed references get the same error as well-formed ones that lead nowhere, so callers
    // have one case to handle.
    EXPECT_EQ(value.error(), KeychainError::ItemNotFound);
}

INSTANTIATE_TEST_SUITE_P(References, ReferenceToNothingTest, ::testing::ValuesIn(referencesToNothing),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelo::test
