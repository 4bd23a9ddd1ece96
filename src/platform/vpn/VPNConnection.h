// The tunnel of the application's VPN configuration: start it, stop it, and read its status
// and the moment it connected.
//
// Guarantees
// - Any thread; calls block their thread for at most `vpnServiceDeadline` each (they talk to
//   the system's VPN service), and never hang on a service that does not answer.
// - `startVPNTunnel` answers at once whether the start was accepted; it does not wait for
//   the tunnel. It needs the configuration loaded into the manager and enabled, and its
//   password readable through the password reference; else, or when the VPN service refuses
//   or cannot be reached, it answers the error and changes nothing running.
// - `stopVPNTunnel` asks for the tunnel to end and returns without waiting; failures are not
//   reported (there is nothing to stop when the service is not running).
// - `status` is Invalid while no configuration is loaded; else it is read from the VPN
//   service each time (Disconnected when the service is not running).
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

    virtual std::expected<void, VPNError> startVPNTunnel() = 0;
    virtual void stopVPNTunnel() = 0;
    virtual VPNStatus status() = 0;
    virtual std::optional<std::chrono::system_clock::time_point> connectedDate() = 0;
    virtual std::optional<VPNError> lastFailure() = 0;
};

} // namespace kelo::platform
