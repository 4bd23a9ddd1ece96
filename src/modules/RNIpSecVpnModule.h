// RNIpSecVpn as a module of the script runtime: its declarations and exported methods.
#pragma once

#include "modules/ModuleServices.h"
#include "runtime/ModuleRegistry.h"
#include "vpn/VPNModule.h"

#include <functional>
#include <memory>

namespace kelo::modules {

// The module class; `create` makes the one instance: by default over the installed module
// services (ModuleServices.h), which must be in place by then; tests may pass their own.
runtime::ModuleClass ipSecVpnModuleClass(std::function<std::shared_ptr<vpn::RNIpSecVpn>()> create = [] {
    const auto& services = installedModuleServices();
    return std::make_shared<vpn::RNIpSecVpn>(services.vpnManager, services.keychain);
});

} // namespace kelo::modules
