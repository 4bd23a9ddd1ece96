// The tunnel of the application's VPN configuration, run by NetworkManager with its
// strongSwan plugin for the user kelo runs as (KeloProfile.h, ProfileTunnel.h). The contract
// is VPNConnection's and VPNTunnelService's.
//
// - A start checks the configuration (StartableConfiguration.h), the server's host name
//   (ServerName.h, with the lookup given at creation) and that the password can be read
//   (TunnelPassword.h), puts the user's profile in place for it and activates the profile;
//   the password is kelo's secret agent's answer from the keychain given at creation, through the
//   configuration's password reference, at NetworkManager's request. A start refused before
//   NetworkManager is asked is the last failure too.
// - A stop deactivates the profile's activation.
// - Status, connected date and last failure are read from what NetworkManager's signals said
//   last: no request per call.
// - Removal deletes the profile; NetworkManager not running, or refusing, is an error, as the
//   profile may remain.
#pragma once

#include "platform/keychain/Keychain.h"
#include "platform/vpn/ServerName.h"
#include "platform/vpn/VPNTunnelService.h"
#include "platform/vpn/ConnectedDateRecord.h"
#include "platform/vpn/networkmanager/KeloProfile.h"
#include "platform/vpn/networkmanager/NetworkManagerClient.h"

#include <memory>

namespace kelo::platform {

class ProfileTunnel;

class NetworkManagerConnection final : public VPNTunnelService {
public:
    [[nodiscard]] static std::unique_ptr<NetworkManagerConnection> create(std::shared_ptr<NetworkManagerClient>, ConfigurationSource,
        std::shared_ptr<Keychain>, ConnectedDateRecord = ConnectedDateRecord(ConnectedDateRecord::defaultLocation()), HostLookup = resolveHostAddresses);
    ~NetworkManagerConnection() override;

    [[nodiscard]] std::expected<void, VPNError> startVPNTunnel() override;
    [[nodiscard]] std::expected<void, VPNError> stopVPNTunnel() override;
    VPNStatus status() override;
    std::optional<std::chrono::system_clock::time_point> connectedDate() override;
    [[nodiscard]] std::optional<VPNError> lastFailure() override;
    [[nodiscard]] std::expected<void, VPNError> removeFromService() override;

private:
    NetworkManagerConnection(std::shared_ptr<NetworkManagerClient>, ConfigurationSource, std::shared_ptr<Keychain>,
        std::expected<ProfileOwner, VPNError>, ConnectedDateRecord, HostLookup);
    // The profile a start puts in place, or why the start is refused before NetworkManager
    // is asked.
    [[nodiscard]] std::expected<GObjectOwned<NMConnection>, VPNError> startableProfile();
    // Through `unanswered()`; `asked` is set when NetworkManager was asked at all.
    [[nodiscard]] std::expected<void, VPNError> request(std::function<void(ProfileTunnel&, NMClient*, NetworkManagerClient::Answer<std::monostate>)>,
        bool* asked = nullptr);

    std::shared_ptr<NetworkManagerClient> m_client;
    ConfigurationSource m_configuration;
    const std::shared_ptr<Keychain> m_keychain;
    std::expected<ProfileOwner, VPNError> m_owner;
    const HostLookup m_lookup;
    std::shared_ptr<ProfileTunnel> m_tunnel; // used on the client's thread, but for its snapshot
};

} // namespace kelo::platform
