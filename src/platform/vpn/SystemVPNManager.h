// The VPN manager of this system: the configuration saved in a file of the user's
// (SavedConfiguration.h), the tunnel run by one of the system's VPN services
// (VPNTunnelService.h; VPNServiceChoice.h says which).
// The contract is VPNManager's; its requests run one at a time on the serial queue
// "kelo.vpn.manager", where their completion handlers are called too, and the service is told
// which request runs (VPNTunnelService::unanswered); a request made from a completion handler
// counts as queued when the request it follows was. A removal asks the service to drop what
// it holds first and keeps the saved file when the service could not.
//
// A damaged saved file (SavedConfiguration's ConfigurationDamaged) never locks the user in: a
// load takes it for no configuration and leaves it as it is; a save or a removal sets it aside
// (kept beside, its new name told through `onNotice`) and goes on.
#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/vpn/SavedConfiguration.h"
#include "platform/vpn/VPNManager.h"
#include "platform/vpn/VPNTunnelService.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

    // What the user should know of that no answer carries (a damaged file set aside), one line;
    // called on the manager's queue. Standard error unless replaced before the first request.
    std::function<void(const std::string&)> onNotice;

private:
    SystemVPNManager(const TunnelFactory&, SavedConfiguration);
    // Runs `request` on the queue, then the handler with its outcome.
    void perform(std::function<std::optional<VPNError>(SystemVPNManager&)> request, CompletionHandler);
    // Whether the saved file was damaged and is now set aside; an error when it is damaged
    // and cannot be moved.
    std::expected<bool, VPNError> setAsideWhenDamaged();

    struct RunningRequest {
        std::thread::id thread;
        UnansweredService::Clock::time_point queuedAt;
    };
    void setRunning(std::optional<RunningRequest>);

    SavedConfiguration m_saved;
    std::mutex m_runningLock;
    std::optional<RunningRequest> m_running;
    std::unique_ptr<VPNTunnelService> m_connection;
    std::shared_ptr<SerialQueue> m_queue;
};

} // namespace kelo::platform
