#include "platform/vpn/VPNServiceChoice.h"

#include "platform/vpn/SystemVPNManager.h"
#include "platform/vpn/charon/CharonConnection.h"
#include "platform/vpn/networkmanager/NetworkManagerConnection.h"

#include <mutex>

namespace kelo::platform {

std::shared_ptr<VPNManager> makeSystemVPNManager(const ViciSocketLocation& viciSocket, std::shared_ptr<Keychain> keychain)
{
    if (!viciSocket.isConfigured() && NetworkManagerClient::isOnSystemBus()) {
        if (auto client = NetworkManagerClient::create()) {
            std::shared_ptr<NetworkManagerClient> shared = std::move(*client);
            return SystemVPNManager::create([shared, keychain](VPNTunnelService::ConfigurationSource configuration) {
                return NetworkManagerConnection::create(shared, std::move(configuration), keychain);
            });
        }
    }
    return SystemVPNManager::create([viciSocket, keychain](VPNTunnelService::ConfigurationSource configuration) {
        return std::make_unique<CharonConnection>(std::move(configuration), viciSocket, keychain);
    });
}

VPNManagerSource sharedSystemVPNManager(ViciSocketLocation viciSocket, std::shared_ptr<Keychain> keychain)
{
    struct Shared {
        std::once_flag made;
        std::shared_ptr<VPNManager> manager;
    };
    return [shared = std::make_shared<Shared>(), viciSocket = std::move(viciSocket), keychain = std::move(keychain)] {
        std::call_once(shared->made, [&] { shared->manager = makeSystemVPNManager(viciSocket, keychain); });
        return shared->manager;
    };
}

} // namespace kelo::platform
