// The platform services of this system, built in the one place that builds them: the
// program's start-up (shell/main.cpp), and each benchmark's, which drive the modules outside
// the program.
//
// - The keychain is the Secret Service's (SecretServiceKeychain.h).
// - The VPN manager is the system's (VPNServiceChoice.h), made at its first use and shared
//   from then on, over that keychain and the VICI socket location.
// - Both come from the program's module kelo-services.so (libsecret and libnm, with the
//   cryptography and device libraries they load beneath them), so that runs that use neither
//   (`--version`, `ping`, a window before its first VPN call) start without them: the module
//   is loaded at the first call on the keychain or the first ask for the VPN manager, or
//   earlier on a thread of its own once `prepareSystemServices` has been called. It registers
//   its makers with `registerSystemServiceMakers` as it loads; programs that link the makers
//   in (tests, benchmarks) register them before `main` and never load it.
// - ICMP echo sockets are Linux's ping sockets (PingSocket.h).
// - The environment is read here, once: KELO_VICI_SOCKET, the VICI socket location
//   (ViciSocketLocation.h), which also keeps NetworkManager out of the choice when set.
// `systemServices`: main thread, before any other thread is started; it asks no service and
// does not fail. `prepareSystemServices`: any thread, returns at once.
// Failure: a module that is missing or does not load means the program is not installed
// whole: at the first use, one line on standard error names the module and says why, and the
// process ends with status 1.
#pragma once

#include "modules/ModuleServices.h"
#include "platform/vpn/charon/ViciSocketLocation.h"

namespace kelo::modules {

struct SystemServiceMakers {
    std::shared_ptr<platform::Keychain> (*keychain)();
    std::shared_ptr<platform::VPNManager> (*vpnManager)(const platform::ViciSocketLocation&, std::shared_ptr<platform::Keychain>);
};

[[nodiscard]] ModuleServices systemServices();
void prepareSystemServices();
void registerSystemServiceMakers(SystemServiceMakers);

} // namespace kelo::modules
