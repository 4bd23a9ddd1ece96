#include "platform/vpn/VPNServiceChoice.h"

#include "platform/vpn/SystemVPNManager.h"
#include "platform/vpn/charon/CharonConnection.h"
#include "platform/vpn/networkmanager/NetworkManagerConnection.h"

#include <cstdlib>

namespace kelo::platform {

std::shared_ptr<VPNManager> makeSystemVPNManager()
{
    const char* viciSocket = std::getenv("KELO_VICI_SOCKET");
    if ((!viciSocket || !*viciSocket) && NetworkManagerClient::isOnSystemBus()) {
        if (auto client = NetworkManagerClient::create()) {
            std::shared_ptr<NetworkManagerClient> shared = std::move(*client);
            return SystemVPNManager::create([shared](VPNTunnelService::ConfigurationSource configuration) {
                return NetworkManagerConnection::create(shared, std::move(configuration));
            });
        }
    }
    return SystemVPNManager::create([](VPNTunnelService::ConfigurationSource configuration) {
        return std::make_unique<CharonConnection>(std::move(configuration));
    });
}

} // namespace kelo::platform
