/*
 * Builds, for the user the process runs as, an in-memory NetworkManager profile of a strongSwan
 * IKEv2 tunnel. The password database gives the owner; the owner's ID determines the UUID, and the
 * login name goes into the permission entry. The profile is filled setting by setting and then
 * normalised, so that it can be compared with one NetworkManager already holds. No password passes
 * through here.
 */
#include "platform/vpn/networkmanager/KeloProfile.h"

#include "platform/vpn/Describe.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kelo::platform {

std::expected<ProfileOwner, VPNError> currentProfileOwner()
{
    const uid_t uid = ::getuid();
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r can return 0 and still leave found null, when no entry exists; so found decides,
    // and the error text is added just when there is one.
    if (!found)
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid,
            describe("The user ", uid, " has no name on this machine", error ? describe(" (", std::strerror(error), ")") : ""),
            VPNFailureReason::NotAuthorized });
    // pw_name points into buffer, so the name is copied into the owner before buffer goes.
    return ProfileOwner { uid, entry.pw_name };
}

std::string keloProfileUuid(const ProfileOwner& owner)
{
    // A name-based UUID (version 5 layout) of the user's ID in a namespace of our own.
    const auto name = describe("org.kelo.Kelo VPN profile of uid ", owner.uid);
    // A change to the text hashed here would change the UUID, and a profile made under the earlier
    // one would no longer be found.
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(name.data()), gssize(name.size()));
    guint8 digest[20];
    gsize length = sizeof(digest);
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    // The version goes into the high half of byte 6 and the variant into the top two bits of byte
    // 8: 0xc7 becomes 0x57, and 0xff becomes 0xbf.
    digest[6] = guint8((digest[6] & 0x0f) | 0x50);
    digest[8] = guint8((digest[8] & 0x3f) | 0x80);
    std::string uuid;
    static constexpr char hex[] = "0123456789abcdef";
    // 16 of the 20 digest bytes are used; dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12
    // grouping.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            uuid += '-';
        uuid += hex[digest[i] >> 4];
        uuid += hex[digest[i] & 0x0f];
    }
    return uuid;
}

std::expected<GObjectOwned<NMConnection>, VPNError> keloProfile(const ProfileOwner& owner, const VPNProtocolIKEv2& protocol,
    const std::optional<std::filesystem::path>& trustedCA)
{
    GObjectOwned<NMConnection> profile(nm_simple_connection_new());

    auto* connection = NM_SETTING_CONNECTION(nm_setting_connection_new());
    g_object_set(connection, NM_SETTING_CONNECTION_ID, keloProfileName, NM_SETTING_CONNECTION_UUID, keloProfileUuid(owner).c_str(),
        NM_SETTING_CONNECTION_TYPE, NM_SETTING_VPN_SETTING_NAME, NM_SETTING_CONNECTION_AUTOCONNECT, FALSE, nullptr);
    nm_setting_connection_add_permission(connection, "user", owner.name.c_str(), nullptr);
    // The profile takes over the setting's reference, so nothing here unrefs it.
    nm_connection_add_setting(profile.get(), NM_SETTING(connection));

    auto* vpn = NM_SETTING_VPN(nm_setting_vpn_new());
    g_object_set(vpn, NM_SETTING_VPN_SERVICE_TYPE, strongSwanServiceType,
        NM_SETTING_VPN_TIMEOUT, guint32(keloProfileTimeout.count()), nullptr);
    nm_setting_vpn_add_data_item(vpn, "address", protocol.serverAddress.value_or("").c_str());
    nm_setting_vpn_add_data_item(vpn, "remote-identity", protocol.remoteIdentifier.value_or("").c_str());
    if (trustedCA)
        nm_setting_vpn_add_data_item(vpn, "certificate", trustedCA->c_str());
    nm_setting_vpn_add_data_item(vpn, "method", "eap");
    if (protocol.username)
        nm_setting_vpn_add_data_item(vpn, "user", protocol.username->c_str());
    nm_setting_vpn_add_data_item(vpn, "virtual", "yes");
    nm_connection_add_setting(profile.get(), NM_SETTING(vpn));
    GError* error = nullptr;
    if (!nm_setting_set_secret_flags(NM_SETTING(vpn), "password", NM_SETTING_SECRET_FLAG_AGENT_OWNED, &error)
        || !nm_connection_normalize(profile.get(), nullptr, nullptr, &error)) {
        GErrorOwned owned(error);
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid,
            describe("The VPN configuration makes no valid NetworkManager profile: ", owned->message) });
    }
    return profile;
}

bool profileMatches(NMConnection* held, NMConnection* wanted)
{
    return nm_connection_compare(held, wanted,
        NMSettingCompareFlags(NM_SETTING_COMPARE_FLAG_IGNORE_TIMESTAMP | NM_SETTING_COMPARE_FLAG_IGNORE_SECRETS));
}

} // namespace kelo::platform
