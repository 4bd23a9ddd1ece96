// The credential store against the test bed's real keyring (gnome-keyring-daemon, default
// collection unlocked). References are resolved by a second process, the keychain client,
// as the system's VPN service would; the items are looked at through libsecret directly.
#include "support/TemporaryDirectory.h"
#include "keyring/Bytes.h"
#include "ClientProcess.h"
#include "KeyringInspector.h"
#include "keyring/KeyringTestbed.h"
#include "platform/random/Random.h"
#include "vpn/KeychainService.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

namespace fs = std::filesystem;

// The last line of a client's output, where it prints its answer (GLib's debug messages,
// when on, come before).
std::string lastLine(const std::string& output)
{
    // Only one trailing newline goes, so "log\nabc\n" gives "abc" instead of the empty text behind
    // the last newline. An empty answer survives too: "log\n\n" gives "".
    const auto text = output.ends_with('\n') ? output.substr(0, output.size() - 1) : output;
    const auto start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

std::string fileContents(const fs::path& file)
{
    // A file that cannot be opened reads as empty, with no error, so a keyring file that does not
    // exist yet can still be compared with its later contents.
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The regular files under `root` whose bytes hold `needle`.
std::vector<fs::path> filesHolding(const fs::path& root, const std::string& needle)
{
    std::vector<fs::path> holding;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && fileContents(entry.path()).find(needle) != std::string::npos)
            holding.push_back(entry.path());
    }
    return holding;
}

fs::path environmentPath(const char* name)
{
    // An unset variable gives an empty path, since a path must not be built from a null pointer.
    // Callers assert that it is not empty before they search under it.
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

// The value another process resolves `reference` to; none when it finds nothing there.
std::optional<std::string> resolvedElsewhere(const std::vector<std::byte>& reference)
{
    // Exit status 1 is the client's way to say that nothing was found. Any other status but 0, or
    // an answer that is not hex, fails the test here, so a broken client is not taken for a
    // missing item.
    const auto run = runKeychainClient({ "resolve", hexOf(reference) });
    if (run.status == 1)
        return std::nullopt;
    EXPECT_EQ(run.status, 0) << run.err;
    const auto value = bytesOfHex(lastLine(run.out));
    EXPECT_TRUE(value.has_value()) << "the client printed " << run.out;
    return value ? std::optional(textOf(*value)) : std::nullopt;
}

// gtest builds a new fixture object for each test, so each one starts with a store of its own.
class KeychainServiceTest : public KeyringTestbedTest<> {
protected:
    static std::vector<KeyringItem> itemsFor(const std::string& key)
    {
        return keyringItems({ { "service", "Kelo" }, { "account", key } });
    }

    vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
};

TEST_F(KeychainServiceTest, keyNeverStoredGivesZeroBytes)
{
    EXPECT_TRUE(store.itemReference("password").empty());
    // With another item in the keyring, the lookup must still go by key and not settle for
    // whatever item is there.
    store.storeItem("other", "value");
    EXPECT_FALSE(store.itemReference("other").empty());
    EXPECT_TRUE(store.itemReference("password").empty());
}

TEST_F(KeychainServiceTest, storedValueResolvesInAnotherProcess)
{
    store.storeItem("password", "hunter2");
    const auto reference = store.itemReference("password");

    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(resolvedElsewhere(reference), "hunter2");
}

TEST_F(KeychainServiceTest, storingAgainReplacesTheItem)
{
    store.storeItem("password", "first");
    // This reference has to be taken before the second store. It then shows that storing again
    // makes a new item: the old reference resolves to nothing instead of to "second".
    const auto first = store.itemReference("password");
    store.storeItem("password", "second");
    const auto second = store.itemReference("password");

    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(resolvedElsewhere(first), std::nullopt);
    EXPECT_EQ(resolvedElsewhere(second), "second");
    // One match means the old item was removed, not left beside the new one. The comparison of
    // paths also shows that a reference is the bytes of the item's D-Bus object path.
    const auto items = itemsFor("password");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().path, textOf(second));
}

TEST_F(KeychainServiceTest, eachKeyHasAnItemOfItsOwn)
{
    // The first key is a prefix of the second, so matching by prefix would mix up the two items.
    store.storeItem("password", "one");
    store.storeItem("password2", "two");
    const auto one = store.itemReference("password");
    const auto two = store.itemReference("password2");

    EXPECT_NE(one, two);
    EXPECT_EQ(resolvedElsewhere(one), "one");
    EXPECT_EQ(resolvedElsewhere(two), "two");
}

TEST_F(KeychainServiceTest, lockedKeyringGivesZeroBytes)
{
    store.storeItem("password", "hunter2");
    const auto reference = store.itemReference("password");
    ASSERT_FALSE(reference.empty());

    // A fatal failure in the helper returns from the helper only. This wrapper ends the test as
    // well, which would otherwise go on with an unlocked keyring.
    ASSERT_NO_FATAL_FAILURE(lockDefaultCollection());
    EXPECT_TRUE(store.itemReference("password").empty());
    // A reference taken before the lock is no way around it: the other process gets no value
    // either.
    EXPECT_EQ(resolvedElsewhere(reference), std::nullopt);
}

// The stores and the references run in a client process with GLib's debug messages on, so
// that whatever the store or the libraries under it print or log can be read.
TEST_F(KeychainServiceTest, valueIsNowhereOnDiskInTheClearNorInTheOutput)
{
    // The value is new in each run, so a match on disk cannot be left over from an earlier one.
    const std::string value = "kelo-test-" + platform::Uuid::random().toString();
    const auto home = environmentPath("HOME");
    const auto runtime = environmentPath("XDG_RUNTIME_DIR");
    const auto keyring = home / ".local/share/keyrings/login.keyring";
    // Read before the store, so that the comparison below can tell that the daemon has written the
    // file since.
    const auto keyringBefore = fileContents(keyring);
    const std::vector<std::string> verbose { "G_MESSAGES_DEBUG=all" };

    const auto stored = runKeychainClient({ "store", "password" }, value, verbose);
    const auto referenced = runKeychainClient({ "reference", "password" }, {}, verbose);

    for (const auto* run : { &stored, &referenced }) {
        EXPECT_EQ(run->status, 0) << run->err;
        EXPECT_EQ(run->out.find(value), std::string::npos) << run->out;
        EXPECT_EQ(run->err.find(value), std::string::npos) << run->err;
    }
    // The value did reach the keyring, and the keyring its file.
    const auto reference = bytesOfHex(lastLine(referenced.out));
    // Both halves are needed: the text must decode as hex, as the next line dereferences it, and
    // zero bytes would mean that no item was found.
    ASSERT_TRUE(reference && !reference->empty()) << referenced.out;
    EXPECT_EQ(resolvedElsewhere(*reference), value);
    EXPECT_NE(fileContents(keyring), keyringBefore) << keyring;

    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(runtime.empty());
    EXPECT_EQ(filesHolding(home, value), std::vector<fs::path>());
    EXPECT_EQ(filesHolding(runtime, value), std::vector<fs::path>());
    // The search finds the value where it is.
    TemporaryDirectory planted;
    // A control for the two empty results above, which a search that never matched anything would
    // give as well.
    planted.write("copy", "before " + value + " after");
    EXPECT_EQ(filesHolding(planted.path(), value).size(), 1u);
}

// The name labels the case in gtest's output and becomes part of the test's name, so it has to be
// unique and made of plain letters, whatever the key and value hold. gtest finds PrintTo by
// argument lookup and prints the name instead of the object's raw bytes.
struct RoundTrip {
    const char* name;
    std::string key;
    std::string value;
    friend void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }
};

// Key and value are each tried empty and outside ASCII, first alone and then together. The key
// "pässwört-密码-🔑" mixes UTF-8 sequences of two, three and four bytes.
const RoundTrip roundTrips[] = {
    { "ascii", "password", "hunter2" },
    { "emptyKey", "", "hunter2" },
    { "emptyValue", "password", "" },
    { "emptyKeyAndValue", "", "" },
    { "nonAsciiKey", "pässwört-密码-🔑", "hunter2" },
    { "nonAsciiValue", "password", "Grüße, 秘密 🗝 ñ" },
    { "nonAsciiKeyAndValue", "ключ", "значение" },
};

class KeychainRoundTripTest : public KeyringTestbedTest<::testing::TestWithParam<RoundTrip>> {
};

TEST_P(KeychainRoundTripTest, storesTheUtf8BytesAsTheItemsAttributesAndValue)
{
    const auto& [name, key, value] = GetParam();
    vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
    store.storeItem(key, value);
    const auto reference = store.itemReference(key);

    // This must hold for an empty key or value too, because zero bytes stand for a missing item.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(resolvedElsewhere(reference), value);

    // The search names the account only. An item stored under a wrong service is still found, and
    // then fails the comparison of attributes below with its real contents shown.
    const auto items = keyringItems({ { "account", key } });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().path, textOf(reference));
    EXPECT_EQ(items.front().label, "Kelo");
    // The maps are compared whole, so an extra attribute fails the test just as a missing one
    // does. The key is expected twice, as generic and as account.
    const std::map<std::string, std::string> attributes {
        { "xdg:schema", "kelo.keychain.GenericPassword" },
        { "generic", key },
        { "account", key },
        { "service", "Kelo" },
        { "accessible", "always-this-device-only" },
    };
    EXPECT_EQ(items.front().attributes, attributes);
}

INSTANTIATE_TEST_SUITE_P(Texts, KeychainRoundTripTest, ::testing::ValuesIn(roundTrips),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelo::test
