// The platform services the program's registered modules are made over (RNIpSecVpn's VPN
// manager and keychain, NativeUtils's ICMP echo sockets). The module classes register before
// main (ModuleRegistration.cpp) and the runtime makes their instances later, by class; the
// services are wired once, at start-up (SystemServices.h), and installed here, where the
// classes' `create` finds them. Nothing else reaches for them here: code that holds the
// services passes them on itself.
//
// Contract
// - `installModuleServices` is called once per process, on the main thread, before any script
//   runtime is made (the runtime makes the module instances as it starts, on the main thread)
//   and before any thread that could make one is started.
// - `installedModuleServices` answers what was installed, from any thread.
// - Failure: installing twice, or asking before anything was installed, is a mistake in the
//   program's wiring: a line on standard error, then the process aborts.
#pragma once

#include "platform/keychain/Keychain.h"
#include "platform/net/IcmpSocket.h"
#include "platform/vpn/VPNManager.h"

#include <memory>

namespace kelo::modules {

struct ModuleServices {
    std::shared_ptr<platform::Keychain> keychain;
    platform::VPNManagerSource vpnManager;
    platform::IcmpSocketFactory openIcmpSocket;
};

void installModuleServices(ModuleServices);
const ModuleServices& installedModuleServices();

} // namespace kelo::modules
