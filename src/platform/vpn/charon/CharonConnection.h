// The tunnel of the application's VPN configuration, run by strongSwan's IKE daemon (charon)
// and driven over its VICI socket (ViciSession.h). The contract is VPNConnection's.
//
// What the daemon is given at a start, every time anew, under the user's names
// (CharonNames.h):
// - the EAP secret, read from the keychain through the configuration's password reference,
//   owned by the user name, handed over in memory only;
// - the connection: IKEv2 to the server address, a virtual IP asked for, the user
//   authenticating with EAP-MSCHAPv2 as the user name, the server with a certificate for
//   the remote identifier that the daemon checks against its trusted CAs, dead-peer
//   detection every 10 s, one child for all IPv4 traffic (the server may narrow it);
// and then the child is initiated without waiting.
// The server is also checked against the CA of the build setting KELO_VPN_CA_FILE when set
// (ServerTrust.h). The configuration is checked as StartableConfiguration.h says, and the
// server's host name as ServerName.h says (with the lookup given at construction), before
// anything is asked of the daemon; the password is read as TunnelPassword.h says, from the
// keychain given at construction. The daemon is reached at the socket location given at
// construction (ViciSocketLocation.h), by the watch too unless it is given an opener of its own.
//
// - The tunnel's state, date and failure come from a watch of the daemon (CharonWatch.h).
// - A stop ends the user's SAs and unloads the secret; a removal also unloads the connection,
//   then asks the daemon that neither is left. Neither needs the configuration.
// - What a start or a removal sent to a daemon that then did not answer in time is taken back
//   (SAs ended, connection and secret unloaded) as soon as the daemon answers again, unless a
//   start succeeded since. A start the daemon refused takes its secret back at once.
// - Start, stop and removal run one at a time, and through `unanswered()`.
#pragma once

#include "platform/keychain/Keychain.h"
#include "platform/vpn/ServerName.h"
#include "platform/vpn/VPNTunnelService.h"
#include "platform/vpn/charon/CharonNames.h"
#include "platform/vpn/charon/CharonWatch.h"
#include "platform/vpn/charon/ViciMessage.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace kelo::platform {

class CharonConnection final : public VPNTunnelService {
public:
    CharonConnection(ConfigurationSource, ViciSocketLocation, std::shared_ptr<Keychain>,
        CharonNames = CharonNames::forUser(::getuid()), CharonWatch::SessionOpener watchOpener = {},
        HostLookup = resolveHostAddresses);

    [[nodiscard]] std::expected<void, VPNError> startVPNTunnel() override;
    [[nodiscard]] std::expected<void, VPNError> stopVPNTunnel() override;
    VPNStatus status() override;
    std::optional<std::chrono::system_clock::time_point> connectedDate() override;
    [[nodiscard]] std::optional<VPNError> lastFailure() override;
    [[nodiscard]] std::expected<void, VPNError> removeFromService() override;

    // The connection `name` (and its child of the same name) for the protocol settings, as
    // `load-conn` takes it.
    static ViciSection definition(std::string_view name, const VPNProtocolIKEv2&, const std::optional<std::string>& trustedCA = {});

private:
    [[nodiscard]] std::expected<void, VPNError> start();
    [[nodiscard]] std::expected<void, VPNError> stop();
    // Ends the user's SAs and unloads connection and secret, then checks nothing is left.
    [[nodiscard]] std::expected<void, VPNError> dropAll(ViciSession&);
    [[nodiscard]] std::expected<void, VPNError> unloadSecret(ViciSession&);
    // After a call that found the daemon silent: what it may have taken is taken back later.
    void noteSilence(const std::expected<void, VPNError>&);
    void takeBackWhenPending();

    const CharonNames m_names;
    const ViciSocketLocation m_socket;
    const std::shared_ptr<Keychain> m_keychain;
    ConfigurationSource m_configuration;
    const HostLookup m_lookup;
    std::mutex m_daemonLock; // one start, stop, removal or taking back at a time
    bool m_takeBackPending = false; // under m_daemonLock
    CharonWatch m_watch;
};

} // namespace kelo::platform
