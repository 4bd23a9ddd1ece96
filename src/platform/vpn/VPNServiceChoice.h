// Which of the system's VPN services runs the application's tunnel, chosen once per process
// at the first use of the application's VPN manager:
// - NetworkManager (networkmanager/), when it owns its name on the system bus and no VICI
//   socket location was given: a desktop, where the session's user manages VPNs through it,
//   authorised by polkit, with no privilege of kelo's own;
// - else strongSwan's charon over its VICI socket (charon/): machines without
//   NetworkManager, and any run that names a VICI socket.
// Both read the tunnel's password from the keychain given here. The program makes its one
// manager through this at the manager's first use (modules/SystemServices.h).
// Blocking (the system bus, not NetworkManager, is asked once); any thread.
#pragma once

#include "platform/keychain/Keychain.h"
#include "platform/vpn/VPNManager.h"
#include "platform/vpn/charon/ViciSocketLocation.h"

#include <memory>

namespace kelo::platform {

// A VPN manager of this system over the service the rule above chooses now.
std::shared_ptr<VPNManager> makeSystemVPNManager(const ViciSocketLocation&, std::shared_ptr<Keychain>);

} // namespace kelo::platform
