// What a VPN service gives the VPN manager of this system (SystemVPNManager.h): the tunnel of
// the manager's configuration, and the removal of all the service holds of it. One per
// manager; the contract of the tunnel is VPNConnection's.
#pragma once

#include "platform/vpn/UnansweredService.h"
#include "platform/vpn/VPNConfiguration.h"
#include "platform/vpn/VPNConnection.h"

#include <functional>
#include <optional>

namespace kelo::platform {

class VPNTunnelService : public VPNConnection {
public:
    // Answers the manager's current configuration, none when none is loaded. Any thread.
    using ConfigurationSource = std::function<std::optional<VPNConfiguration>()>;

    // Ends a running tunnel and drops all that the service holds of the configuration, and
    // confirms with the service that nothing is left. An error when the service could not be
    // asked, refused, or still holds something, so what it holds may remain.
    [[nodiscard]] virtual std::expected<void, VPNError> removeFromService() = 0;

    // The manager tells which of its requests runs: the service's blocking calls go through
    // it, so requests queued behind one that found the service silent fail at once.
    UnansweredService& unanswered() { return m_unanswered; }

private:
    UnansweredService m_unanswered;
};

} // namespace kelo::platform
