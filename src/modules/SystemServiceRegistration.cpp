// Registers the system's keychain and VPN manager as their module loads (or, linked in,
// before main).
#include "modules/SystemServices.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/vpn/VPNServiceChoice.h"

namespace {

const bool registered = [] {
    kelo::modules::registerSystemServiceMakers({
        []() -> std::shared_ptr<kelo::platform::Keychain> { return std::make_shared<kelo::platform::SecretServiceKeychain>(); },
        &kelo::platform::makeSystemVPNManager,
    });
    return true;
}();

} // namespace
