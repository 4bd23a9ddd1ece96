// The VPN manager of this system: the configuration saved in a file of the user's
// (SavedConfiguration.h), the tunnel run by strongSwan's charon (CharonConnection.h).
// The contract is VPNManager's; its requests run one at a time on the serial queue
// "kelo.vpn.manager", where their completion handlers are called too.
#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/vpn/CharonConnection.h"
#include "platform/vpn/SavedConfiguration.h"
#include "platform/vpn/VPNManager.h"

#include <memory>

namespace kelo::platform {

class SystemVPNManager final : public VPNManager, public std::enable_shared_from_this<SystemVPNManager> {
public:
    static std::shared_ptr<SystemVPNManager> create(SavedConfiguration = SavedConfiguration(SavedConfiguration::defaultLocation()));

    void loadFromPreferences(CompletionHandler) override;
    void saveToPreferences(CompletionHandler) override;
    void removeFromPreferences(CompletionHandler) override;
    VPNConnection& connection() override { return m_connection; }

private:
    explicit SystemVPNManager(SavedConfiguration);
    // Runs `request` on the queue, then the handler with its outcome.
    void perform(std::function<std::optional<VPNError>(SystemVPNManager&)> request, CompletionHandler);

    SavedConfiguration m_saved;
    CharonConnection m_connection;
    std::shared_ptr<SerialQueue> m_queue;
};

} // namespace kelo::platform
