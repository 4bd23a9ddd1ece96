// What a VPN service gives the VPN manager of this system (SystemVPNManager.h): the tunnel of
// the manager's configuration, and the removal of all the service holds of it. One per
// manager; the contract of the tunnel is VPNConnection's.
#pragma once

#include "platform/vpn/VPNConfiguration.h"
#include "platform/vpn/VPNConnection.h"

#include <functional>
#include <optional>

namespace kelo::platform {

class VPNTunnelService : public VPNConnection {
public:
    // Answers the manager's current configuration, none when none is loaded. Any thread.
    using ConfigurationSource = std::function<std::optional<VPNConfiguration>()>;

    // Ends a running tunnel and drops all that the service holds of the configuration. An
    // error when the service could not be asked or refused, so what it holds may remain.
    virtual std::expected<void, VPNError> removeFromService() = 0;
};

} // namespace kelo::platform
