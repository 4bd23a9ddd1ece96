// The NetworkManager profile kelo keeps for a user: what it says (private to the user, the
// strongSwan plugin's keys, no password but an agent-owned one) and its per-user UUID. libnm's
// own objects, no NetworkManager running.
#include "platform/vpn/networkmanager/KeloProfile.h"

#include <gtest/gtest.h>

#include <set>

using namespace kelo::platform;

namespace {

// A complete set of settings for a profile. The password reference is a single arbitrary byte,
// enough to be non-empty, since building the profile reads no password.
VPNProtocolIKEv2 protocol()
{
    VPNProtocolIKEv2 protocol;
    protocol.username = "alice";
    protocol.remoteIdentifier = "vpn.example.org";
    protocol.serverAddress = "198.18.0.1";
    protocol.passwordReference = { std::byte { 1 } };
    protocol.useExtendedAuthentication = true;
    return protocol;
}

const ProfileOwner owner { 1000, "alice-login" };

// An absent key gives a null pointer, from which no string may be built, so it becomes a marker
// the tables can expect like any other value.
std::string dataItem(NMConnection* profile, const char* key)
{
    const char* value = nm_setting_vpn_get_data_item(nm_connection_get_setting_vpn(profile), key);
    return value ? value : "<absent>";
}

} // namespace

TEST(KeloProfileTest, IsPrivateToTheUserAndHoldsNoPassword)
{
    auto profile = keloProfile(owner, protocol(), std::nullopt);
    ASSERT_TRUE(profile.has_value()) << profile.error().description;
    NMConnection* connection = profile->get();

    auto* settings = nm_connection_get_setting_connection(connection);
    EXPECT_STREQ(nm_setting_connection_get_id(settings), "Kelo");
    EXPECT_EQ(nm_setting_connection_get_uuid(settings), keloProfileUuid(owner));
    EXPECT_FALSE(nm_setting_connection_get_autoconnect(settings));
    // The count matters as much as the entry itself: a second permission would open the profile to
    // another user.
    ASSERT_EQ(nm_setting_connection_get_num_permissions(settings), 1u);
    const char* type = nullptr;
    const char* user = nullptr;
    ASSERT_TRUE(nm_setting_connection_get_permission(settings, 0, &type, &user, nullptr));
    EXPECT_STREQ(type, "user");
    EXPECT_STREQ(user, "alice-login");

    auto* vpn = nm_connection_get_setting_vpn(connection);
    EXPECT_STREQ(nm_setting_vpn_get_service_type(vpn), "org.freedesktop.NetworkManager.strongswan");
    EXPECT_EQ(nm_setting_vpn_get_timeout(vpn), 30u);
    NMSettingSecretFlags flags {};
    // Asserted because the flags start out empty and would say nothing if the call failed.
    // Agent-owned means that NetworkManager asks the user's secret agent for the password instead
    // of storing it, which fits with the profile holding no secrets below.
    ASSERT_TRUE(nm_setting_get_secret_flags(NM_SETTING(vpn), "password", &flags, nullptr));
    EXPECT_EQ(flags, NM_SETTING_SECRET_FLAG_AGENT_OWNED);
    EXPECT_EQ(nm_setting_vpn_get_num_secrets(vpn), 0u);
    EXPECT_TRUE(nm_connection_verify(connection, nullptr));
}

TEST(KeloProfileTest, CarriesTheProtocolSettingsAsThePluginReadsThem)
{
    // Each case lists only the items it is about. Without a CA file the certificate key must be
    // absent altogether, not empty, and a missing user name leaves out "user" while the method
    // stays "eap".
    const struct {
        const char* label;
        std::optional<std::filesystem::path> ca;
        std::optional<std::string> username;
        std::vector<std::pair<const char*, std::string>> items;
    } cases[] = {
        { "the system's CA store", std::nullopt, "alice",
            { { "address", "198.18.0.1" }, { "remote-identity", "vpn.example.org" }, { "method", "eap" }, { "user", "alice" },
                { "virtual", "yes" }, { "certificate", "<absent>" } } },
        { "the build's CA file", "/etc/kelo/ca.pem", "alice", { { "certificate", "/etc/kelo/ca.pem" } } },
        { "no user name", std::nullopt, std::nullopt, { { "user", "<absent>" }, { "method", "eap" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto settings = protocol();
        settings.username = c.username;
        auto profile = keloProfile(owner, settings, c.ca);
        ASSERT_TRUE(profile.has_value()) << profile.error().description;
        for (const auto& [key, value] : c.items)
            EXPECT_EQ(dataItem(profile->get(), key), value) << key;
    }
}

TEST(KeloProfileTest, UuidIsTheSameForAUserAndDiffersBetweenUsers)
{
    std::set<std::string> seen;
    // The name passed differs between the two calls for one ID, so equal results show that it does
    // not enter the UUID.
    for (uid_t uid : { 0u, 999u, 1000u, 1001u, 65534u }) {
        const auto uuid = keloProfileUuid({ uid, "any" });
        EXPECT_EQ(uuid, keloProfileUuid({ uid, "another name" })) << "the ID alone names the user";
        EXPECT_TRUE(g_uuid_string_is_valid(uuid.c_str())) << uuid;
        // Index 14 opens the third group, after 8 digits, a dash, 4 digits and a dash. That digit
        // is the version, as the 5 in 3f0c5e1a-0000-5000.
        EXPECT_EQ(uuid[14], '5') << "a name-based UUID: " << uuid;
        seen.insert(uuid);
    }
    // The set drops duplicates, so five entries for five IDs mean that no two users share a
    // profile.
    EXPECT_EQ(seen.size(), 5u);
}

TEST(KeloProfileTest, MatchesWhatNetworkManagerHoldsOnlyWhenTheSettingsAreTheSame)
{
    auto wanted = keloProfile(owner, protocol(), std::nullopt);
    auto same = keloProfile(owner, protocol(), std::nullopt);
    auto otherServer = protocol();
    otherServer.serverAddress = "198.18.0.2";
    auto moved = keloProfile(owner, otherServer, std::nullopt);
    // All three must have been built before get() is called on them below.
    ASSERT_TRUE(wanted && same && moved);
    // NetworkManager stamps the profile at each activation; that is no change of ours.
    g_object_set(nm_connection_get_setting_connection(same->get()), NM_SETTING_CONNECTION_TIMESTAMP, guint64(1700000000), nullptr);

    EXPECT_TRUE(profileMatches(same->get(), wanted->get()));
    // Only the server address differs, so one changed setting is enough for the profiles not to
    // match, while the timestamp set above is not.
    EXPECT_FALSE(profileMatches(moved->get(), wanted->get()));
}
