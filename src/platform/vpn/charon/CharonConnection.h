// The tunnel of the application's VPN configuration, run by strongSwan's IKE daemon (charon)
// and driven over its VICI socket (ViciSession.h). The contract is VPNConnection's.
//
// What the daemon is given at a start, every time anew:
// - the EAP secret (type EAP, id "kelo-password", owned by the user name), read from the
//   keychain through the configuration's password reference, handed over in memory only;
// - the connection "kelo": IKEv2 to the server address, a virtual IP asked for, the user
//   authenticating with EAP-MSCHAPv2 as the user name, the server with a certificate for
//   the remote identifier that the daemon checks against its trusted CAs, one child "kelo"
//   for all IPv4 traffic (the server may narrow it);
// and then the child is initiated without waiting.
// The server is also checked against the CA of the build setting KELO_VPN_CA_FILE when set
// (ServerTrust.h). The tunnel's status is read from the daemon's IKE SAs of the connection
// "kelo". A start that fails after the secret was handed over takes the secret back. The
// configuration is checked as StartableConfiguration.h says before anything is asked of the
// daemon.
#pragma once

#include "platform/vpn/VPNTunnelService.h"
#include "platform/vpn/charon/ViciMessage.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace kelo::platform {

class CharonConnection final : public VPNTunnelService {
public:
    explicit CharonConnection(ConfigurationSource);

    std::expected<void, VPNError> startVPNTunnel() override;
    void stopVPNTunnel() override;
    VPNStatus status() override;
    std::optional<std::chrono::system_clock::time_point> connectedDate() override;
    // The refusals of the last start; the daemon's reasons for a tunnel that failed later
    // are not read.
    std::optional<VPNError> lastFailure() override;
    // Nothing is reported: a daemon that is not running holds nothing, and each request may
    // find nothing to drop.
    std::expected<void, VPNError> removeFromService() override;

    // The connection `name` (and its child of the same name) for the protocol settings, as
    // `load-conn` takes it.
    static ViciSection definition(std::string_view name, const VPNProtocolIKEv2&, const std::optional<std::string>& trustedCA = {});

private:
    struct IkeSA {
        VPNStatus status = VPNStatus::Disconnected;
        std::optional<std::int64_t> establishedSeconds;
        std::chrono::system_clock::time_point readAt; // when the daemon was asked
    };
    // A status read this recently answers for the connected date too.
    static constexpr std::chrono::milliseconds recentRead { 500 };

    // The most advanced SA of the connection, none when it has none (or no daemon answers).
    std::optional<IkeSA> currentSA();

    std::expected<void, VPNError> start();

    ConfigurationSource m_configuration;
    std::mutex m_lock;
    std::optional<VPNError> m_lastFailure;
    std::optional<IkeSA> m_lastSA; // as the last reading found it
    std::chrono::steady_clock::time_point m_lastRead;
    std::optional<std::chrono::system_clock::time_point> m_connectedDate; // of the tunnel seen up
    std::optional<std::chrono::system_clock::time_point> m_seenDownAt; // the last answer without it
};

} // namespace kelo::platform
