// RNIpSecVpn as a module of the script runtime: its declarations and exported methods.
#pragma once

#include "runtime/ModuleRegistry.h"
#include "vpn/VPNModule.h"

#include <functional>
#include <memory>

namespace kelo::modules {

// The module class; `create` makes the one instance (tests pass one over another manager).
runtime::ModuleClass ipSecVpnModuleClass(
    std::function<std::shared_ptr<vpn::RNIpSecVpn>()> create = [] { return std::make_shared<vpn::RNIpSecVpn>(); });

} // namespace kelo::modules
