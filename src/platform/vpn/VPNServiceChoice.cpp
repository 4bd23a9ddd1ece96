/*
 * Builds the manager over NetworkManager or charon by handing SystemVPNManager a factory for the
 * matching connection.
 */
#include "platform/vpn/VPNServiceChoice.h"

#include "platform/vpn/SystemVPNManager.h"
#include "platform/vpn/charon/CharonConnection.h"
#include "platform/vpn/networkmanager/NetworkManagerConnection.h"


namespace kelo::platform {

std::shared_ptr<VPNManager> makeSystemVPNManager(const ViciSocketLocation& viciSocket, std::shared_ptr<Keychain> keychain)
{
    // A configured socket settles the choice before the bus is asked.
    if (!viciSocket.isConfigured() && NetworkManagerClient::isOnSystemBus()) {
        if (auto client = NetworkManagerClient::create()) {
            // The factory is a std::function and must be copyable, so its lambda holds the client
            // by shared_ptr.
            std::shared_ptr<NetworkManagerClient> shared = std::move(*client);
            return SystemVPNManager::create([shared, keychain](VPNTunnelService::ConfigurationSource configuration) {
                return NetworkManagerConnection::create(shared, std::move(configuration), keychain);
            });
        }
    }
    // Also reached when the NetworkManager client cannot be created.
    return SystemVPNManager::create([viciSocket, keychain](VPNTunnelService::ConfigurationSource configuration) {
        return std::make_unique<CharonConnection>(std::move(configuration), viciSocket, keychain);
    });
}

} // namespace kelo::platform
