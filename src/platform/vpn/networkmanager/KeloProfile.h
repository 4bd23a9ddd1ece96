// The NetworkManager profile that runs the application's tunnel for one user of the machine.
//
// - One profile per user, "Kelo", private to that user (`connection.permissions` user:NAME),
//   so that polkit's rule for a user's own profiles applies: the user needs no admin
//   password, and other users neither see nor use it. Its UUID is derived from the user's
//   ID, so it is found again at every run without being stored anywhere.
// - strongSwan's NetworkManager plugin, IKEv2: the server address, the server proven by a
//   certificate for the remote identifier (checked against the system's CA store, or the
//   build's CA file: ServerTrust.h), the user by EAP with the user name, a virtual IP asked
//   for, all traffic through the tunnel, autoconnect off, and a VPN timeout a user will wait
//   for. The password is agent-owned: NetworkManager stores none and asks the secret agent
//   (KeloSecretAgent.h) at each activation.
// Plain functions; any thread, with libnm's objects on the thread that uses them.
#pragma once

#include "platform/glib/GLibOwned.h"
#include "platform/vpn/VPNError.h"
#include "platform/vpn/VPNProtocolIKEv2.h"

#include "platform/vpn/networkmanager/LibNM.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kelo::platform {

constexpr const char* keloProfileName = "Kelo";
constexpr const char* strongSwanServiceType = "org.freedesktop.NetworkManager.strongswan";
constexpr std::chrono::seconds keloProfileTimeout { 30 };

struct ProfileOwner {
    uid_t uid;
    std::string name; // the user's login name, as NetworkManager's permissions name users
};

// The user this process runs as; an error when the user has no name on this machine.
[[nodiscard]] std::expected<ProfileOwner, VPNError> currentProfileOwner();

// The profile's UUID for this user: the same at every run, different for every user.
std::string keloProfileUuid(const ProfileOwner&);

// The whole profile for the protocol settings, normalised as NetworkManager keeps it.
[[nodiscard]] std::expected<GObjectOwned<NMConnection>, VPNError> keloProfile(const ProfileOwner&, const VPNProtocolIKEv2&,
    const std::optional<std::filesystem::path>& trustedCA);

// Whether a profile NetworkManager holds already says what `wanted` says (its time stamp
// and secrets aside).
bool profileMatches(NMConnection* held, NMConnection* wanted);

} // namespace kelo::platform
