// The VPN manager of this system: the configuration saved in a file of the user's
// (SavedConfiguration.h), the tunnel run by one of the system's VPN services
// (VPNTunnelService.h; VPNServiceChoice.h says which).
// The contract is VPNManager's; its requests run one at a time on the serial queue
// "kelo.vpn.manager", where their completion handlers are called too. A removal asks the
// service to drop what it holds first and keeps the saved file when the service could not.
#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/vpn/SavedConfiguration.h"
#include "platform/vpn/VPNManager.h"
#include "platform/vpn/VPNTunnelService.h"

#include <functional>
#include <memory>

namespace kelo::platform {

class SystemVPNManager final : public VPNManager, public std::enable_shared_from_this<SystemVPNManager> {
public:
    // Makes the manager's tunnel, given where it reads the manager's configuration.
    using TunnelFactory = std::function<std::unique_ptr<VPNTunnelService>(VPNTunnelService::ConfigurationSource)>;

    static std::shared_ptr<SystemVPNManager> create(TunnelFactory,
        SavedConfiguration = SavedConfiguration(SavedConfiguration::defaultLocation()));

    void loadFromPreferences(CompletionHandler) override;
    void saveToPreferences(CompletionHandler) override;
    void removeFromPreferences(CompletionHandler) override;
    VPNConnection& connection() override { return *m_connection; }

private:
    SystemVPNManager(const TunnelFactory&, SavedConfiguration);
    // Runs `request` on the queue, then the handler with its outcome.
    void perform(std::function<std::optional<VPNError>(SystemVPNManager&)> request, CompletionHandler);

    SavedConfiguration m_saved;
    std::unique_ptr<VPNTunnelService> m_connection;
    std::shared_ptr<SerialQueue> m_queue;
};

} // namespace kelo::platform
