#include "modules/SystemServices.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/net/PingSocket.h"
#include "platform/vpn/VPNServiceChoice.h"

namespace kelo::modules {

ModuleServices systemServices()
{
    auto keychain = std::make_shared<platform::SecretServiceKeychain>();
    auto vpnManager = platform::sharedSystemVPNManager(platform::ViciSocketLocation::fromEnvironment(), keychain);
    return { std::move(keychain), std::move(vpnManager), platform::PingSocket::create };
}

} // namespace kelo::modules
