// Which of the system's VPN services runs the application's tunnel, chosen once per process
// at the first use of the shared VPN manager:
// - NetworkManager (networkmanager/), when it owns its name on the system bus and
//   KELO_VICI_SOCKET is not set: a desktop, where the session's user manages VPNs through it, authorised by
//   polkit, with no privilege of kelo's own;
// - else strongSwan's charon over its VICI socket (charon/): machines without
//   NetworkManager, and any run that names a VICI socket.
// Blocking (the system bus, not NetworkManager, is asked once); any thread.
#pragma once

#include "platform/vpn/VPNManager.h"

#include <memory>

namespace kelo::platform {

// A VPN manager of this system over the service the rule above chooses now.
std::shared_ptr<VPNManager> makeSystemVPNManager();

} // namespace kelo::platform
