// What a VPN manager keeps of the application's VPN configuration, and what is saved of it.
// A value type; any thread.
#pragma once

#include "platform/vpn/VPNProtocolIKEv2.h"

#include <optional>
#include <string>

namespace kelo::platform {

struct VPNConfiguration {
    std::optional<std::string> localizedDescription;
    std::optional<VPNProtocolIKEv2> protocolConfiguration;
    bool enabled = false;

    friend bool operator==(const VPNConfiguration&, const VPNConfiguration&) = default;
};

} // namespace kelo::platform
