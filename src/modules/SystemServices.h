// The platform services of this system, built in the one place that builds them: the
// program's start-up (shell/main.cpp), and each benchmark's, which drive the modules outside
// the program.
//
// - The keychain is the Secret Service's (SecretServiceKeychain.h).
// - The VPN manager is the system's (VPNServiceChoice.h), made at its first use and shared
//   from then on, over that keychain and the VICI socket location.
// - ICMP echo sockets are Linux's ping sockets (PingSocket.h).
// - The environment is read here, once: KELO_VICI_SOCKET, the VICI socket location
//   (ViciSocketLocation.h), which also keeps NetworkManager out of the choice when set.
// Main thread, before any other thread is started; it asks no service and does not fail.
#pragma once

#include "modules/ModuleServices.h"

namespace kelo::modules {

ModuleServices systemServices();

} // namespace kelo::modules
