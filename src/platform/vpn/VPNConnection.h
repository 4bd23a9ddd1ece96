// The tunnel of the application's VPN configuration: start it, stop it, and read its status
// and the moment it connected.
//
// Guarantees
// - Any thread; calls block their thread for at most `vpnServiceDeadline` each (they talk to
//   the system's VPN service), and never hang on a service that does not answer.
// - `startVPNTunnel` answers at once whether the start was accepted; it does not wait for
//   the tunnel. It needs the configuration loaded into the manager and enabled, a server
//   host name that exists (ServerName.h; the lookup adds its own wait, at most
//   `serverNameDeadline`), and its password readable through the password reference
//   (TunnelPassword.h); else, or when the VPN service refuses or cannot be reached, it
//   answers the error and changes nothing running.
// - `stopVPNTunnel` asks for the tunnel to end and returns without waiting for it to be
//   down; it needs no configuration (the service knows the tunnel by a name of the user's).
//   Success means the service took the request (also when nothing was running); a service
//   that cannot be asked, or refuses, is an error — unless it is not running and its tunnels
//   end with it (as charon's do; NetworkManager's plugin outlives NetworkManager).
// - `status` is the tunnel's state as last learnt from the VPN service, not asked per call:
//   Connecting from an accepted start until the tunnel is up or has failed; Connected through
//   rekeys; Disconnecting from a stop until it is down. A service that cannot be asked leaves
//   the last known state. Invalid when no configuration is loaded and no tunnel of the user's
//   runs.
// - `connectedDate` is the moment the running tunnel reached Connected, or none when it is
//   not connected. It stays the same for one tunnel across calls.
// - `lastFailure` is why the last start was refused, or why the tunnel of the last start
//   failed or went down without a stop being asked, with the most exact reason the service
//   gave; none once a tunnel has come up since, or after a stop.
#pragma once

#include "platform/vpn/VPNError.h"

#include <chrono>
#include <expected>
#include <optional>

namespace kelo::platform {

constexpr std::chrono::milliseconds vpnServiceDeadline { 2000 };

enum class VPNStatus {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};

class VPNConnection {
public:
    virtual ~VPNConnection() = default;

    [[nodiscard]] virtual std::expected<void, VPNError> startVPNTunnel() = 0;
    [[nodiscard]] virtual std::expected<void, VPNError> stopVPNTunnel() = 0;
    virtual VPNStatus status() = 0;
    virtual std::optional<std::chrono::system_clock::time_point> connectedDate() = 0;
    [[nodiscard]] virtual std::optional<VPNError> lastFailure() = 0;
};

} // namespace kelo::platform
