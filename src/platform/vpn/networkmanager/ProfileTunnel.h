// The tunnel of the user's Kelo profile (KeloProfile.h) as NetworkManager runs it: the
// requests that start, stop and remove it, and what NetworkManager's signals say of it.
//
// Guarantees
// - Everything but `snapshot` runs on the NetworkManager client's thread
//   (NetworkManagerClient.h); each request answers exactly once, also when NetworkManager
//   fails it or is not running, unless its cancellable is cancelled first (then it may not
//   answer, and it asks nothing more of NetworkManager).
// - `snapshot` is any thread and asks nothing of NetworkManager: the status, the connected
//   date and the last failure are kept current by NetworkManager's signals as they come.
//   - status: the profile's active connection: activating → Connecting, activated →
//     Connected, deactivating → Disconnecting, none or deactivated → Disconnected. While
//     NetworkManager is not running (or does not answer) the last known state stands: its
//     VPN service may still run the tunnel.
//   - connected date: the moment the activation was first seen activated, kept across
//     rekeys (which NetworkManager does not show) and recorded (ConnectedDateRecord.h), so
//     that a later kelo finds the same moment for the same activation.
//   - last failure: why a start was refused, or why the activation of the last start ended
//     without a stop being asked: NetworkManager's reason for the end, made more exact by
//     the strongSwan plugin's own failure signal (NetworkManager reports a refused login as
//     "unknown"). A start clears it, and so does a stop or a removal.
// - While attached, kelo's secret agent (KeloSecretAgent.h) answers for the profile.
// - A start that NetworkManager did not answer in time is taken back: the profile's
//   activation is ended when NetworkManager shows it, unless another start came since.
#pragma once

#include "platform/glib/GLibOwned.h"
#include "platform/vpn/ConnectedDateRecord.h"
#include "platform/vpn/VPNConnection.h"
#include "platform/vpn/networkmanager/KeloSecretAgent.h"
#include "platform/vpn/networkmanager/NetworkManagerClient.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelo::platform {

class ProfileTunnel : public std::enable_shared_from_this<ProfileTunnel> {
public:
    struct Snapshot {
        VPNStatus status = VPNStatus::Disconnected;
        std::optional<std::chrono::system_clock::time_point> connectedDate;
        std::optional<VPNError> lastFailure;
    };
    using Answer = NetworkManagerClient::Answer<std::monostate>;

    ProfileTunnel(std::string profileUuid, ConnectedDateRecord, KeloSecretAgent::PasswordSource);

    // Begins following NetworkManager's signals and registers the secret agent.
    void attach(NMClient*);
    // Stops both; nothing of the tunnel's runs after it.
    void detach(NMClient*);

    // Puts `wanted` in place as the profile (added, or updated when it differs), then
    // activates it; answers once NetworkManager has taken the activation.
    void start(NMClient*, std::shared_ptr<NMConnection> wanted, std::shared_ptr<GCancellable>, Answer);
    // Deactivates the profile's activation, when there is one.
    void stop(NMClient*, Answer);
    // Deletes the profile (which ends its activation), when there is one.
    void remove(NMClient*, Answer);
    // Records a start that failed before NetworkManager took it; `mayBeCarriedOut` when
    // NetworkManager was asked but did not answer in time (its activation is taken back).
    void startRefused(VPNError, bool mayBeCarriedOut = false);

    Snapshot snapshot() const;

private:
    void refresh(NMClient*);
    void watch(NMActiveConnection*);
    void activationEnded(NMActiveConnectionStateReason);
    void pluginFailed(guint32 failure);
    void whenAgentRegistered(GCancellable*, std::function<void()> then);
    void activate(NMClient*, NMConnection* profile, GCancellable*, Answer);
    void clearFailure();
    void putProfile(NMClient*, NMConnection* wanted, GCancellable*, std::function<void(NMConnection*)> then, Answer);
    NMActiveConnection* activation(NMClient*) const;

    const std::string m_profileUuid;
    const ConnectedDateRecord m_record;
    const KeloSecretAgent::PasswordSource m_password;

    // The client's thread only.
    GObjectOwned<NMSecretAgentOld> m_agent;
    GObjectOwned<NMActiveConnection> m_watched;
    gulong m_watchedHandler = 0;
    std::vector<gulong> m_clientHandlers;
    guint m_pluginSubscription = 0;
    guint m_activeSubscription = 0;
    NMClient* m_client = nullptr; // while attached
    std::optional<std::string> m_pendingActivation; // taken by NetworkManager, not yet in libnm's cache
    GDBusConnection* m_bus = nullptr;
    // The activation last seen activated, and when it was first.
    std::optional<std::pair<TunnelIdentity, std::chrono::system_clock::time_point>> m_upTunnel;
    std::optional<std::chrono::steady_clock::time_point> m_endedAt; // of the start's activation, without a stop
    std::optional<std::pair<guint32, std::chrono::steady_clock::time_point>> m_pluginFailure;
    bool m_stopAsked = false;
    bool m_takeBack = false; // a start went unanswered: its activation is ended when it shows

    mutable std::mutex m_lock;
    Snapshot m_snapshot; // guarded by m_lock
};

} // namespace kelo::platform
