// NetworkManager's failures in the VPN layer's terms: each with the reason a person would
// give (VPNError.h) and a description naming what failed. Plain functions; any thread.
#pragma once

#include "platform/vpn/VPNError.h"

#include "platform/vpn/networkmanager/LibNM.h"

#include <optional>
#include <string_view>

namespace kelo::platform {

// A request NetworkManager failed: refused by polkit, NetworkManager gone, or otherwise.
VPNError networkManagerError(std::string_view what, GError*);

VPNError networkManagerNotRunning();

// Why an activation ended, from NetworkManager's reason for the end.
VPNError activationEndedBy(NMActiveConnectionStateReason);

// The reason the strongSwan plugin's own failure signal gives, none when it says no more
// than NetworkManager (a refused login is "unknown" to NetworkManager, "login failed" here).
[[nodiscard]] std::optional<VPNError> pluginFailureReason(guint32 failure);

} // namespace kelo::platform
