/*
 * Drives one user's VPN tunnel through NetworkManager for callers that may block. Starting,
 * stopping and removing go through request, which performs work on the client's thread with the
 * shared ProfileTunnel and waits for its answer; status, date and last failure come from that
 * tunnel's snapshot. A start first checks configuration, owner, server name and password, and a
 * failed start is recorded in the tunnel. Without an owner a start is refused, while stopping and
 * removing succeed with nothing to do.
 */
#include "platform/vpn/networkmanager/NetworkManagerConnection.h"

#include "platform/error/Try.h"

#include "platform/vpn/ServerTrust.h"
#include "platform/vpn/StartableConfiguration.h"
#include "platform/vpn/TunnelPassword.h"
#include "platform/vpn/networkmanager/ProfileTunnel.h"

#include <cstring>

namespace kelo::platform {

std::unique_ptr<NetworkManagerConnection> NetworkManagerConnection::create(std::shared_ptr<NetworkManagerClient> client,
    ConfigurationSource configuration, std::shared_ptr<Keychain> keychain, ConnectedDateRecord record, HostLookup lookup)
{
    return std::unique_ptr<NetworkManagerConnection>(new NetworkManagerConnection(std::move(client), std::move(configuration),
        std::move(keychain), currentProfileOwner(), std::move(record), std::move(lookup)));
}

NetworkManagerConnection::NetworkManagerConnection(std::shared_ptr<NetworkManagerClient> client, ConfigurationSource configuration,
    std::shared_ptr<Keychain> keychain, std::expected<ProfileOwner, VPNError> owner, ConnectedDateRecord record, HostLookup lookup)
    : m_client(std::move(client))
    , m_configuration(std::move(configuration))
    , m_keychain(std::move(keychain))
    , m_owner(std::move(owner))
    , m_lookup(std::move(lookup))
{
    // Without a user name there is no profile of the user's: every start says why.
    const auto uuid = m_owner ? keloProfileUuid(*m_owner) : std::string();
    // The password source captures copies rather than this, as posted work can keep the tunnel
    // beyond the connection. It reads the configuration at each call, so a changed password
    // reference takes effect, and gives none when there is no configuration or the password cannot
    // be read.
    m_tunnel = std::make_shared<ProfileTunnel>(uuid, std::move(record), [source = m_configuration, keychain = m_keychain]() -> std::optional<std::vector<std::byte>> {
        const auto configuration = source();
        if (!configuration || !configuration->protocolConfiguration)
            return std::nullopt;
        auto password = readTunnelPassword(*keychain, configuration->protocolConfiguration->passwordReference);
        return password ? std::optional(std::move(*password)) : std::nullopt;
    });
    // The first status read must find NetworkManager's state already followed.
    if (m_owner)
        static_cast<void>(request([](ProfileTunnel& tunnel, NMClient* client, auto answer) {
            // The request's outcome is dropped: if the client is not ready by the deadline,
            // construction still completes and the queued attach runs later.
            tunnel.attach(client);
            answer(std::monostate());
        }));
}

NetworkManagerConnection::~NetworkManagerConnection()
{
    // Posted without waiting; the captured pointer keeps the tunnel alive until this work has run
    // or been dropped.
    if (m_owner)
        m_client->post([tunnel = m_tunnel](NMClient* client) { tunnel->detach(client); });
}

std::expected<void, VPNError> NetworkManagerConnection::request(
    std::function<void(ProfileTunnel&, NMClient*, NetworkManagerClient::Answer<std::monostate>)> work, bool* asked)
{
    // asked is set inside the call, so a caller can tell work handed to the client from a failure
    // returned without running this function.
    return unanswered().call([&]() -> std::expected<void, VPNError> {
        if (asked)
            *asked = true;
        // The work shares ownership of the tunnel, since it may still run after perform has given
        // up at the deadline.
        auto done = m_client->perform<std::monostate>([tunnel = m_tunnel, work = std::move(work)](NMClient* client, auto answer) {
            work(*tunnel, client, std::move(answer));
        }, vpnServiceDeadline);
        if (!done)
            return std::unexpected(done.error());
        return {};
    });
}

std::expected<GObjectOwned<NMConnection>, VPNError> NetworkManagerConnection::startableProfile()
{
    // The first failing check decides the error. The server address is dereferenced below, so
    // startableProtocol must come first.
    const auto protocol = KELO_TRY(startableProtocol(m_configuration()));
    if (!m_owner)
        return std::unexpected(m_owner.error());
    KELO_TRY(checkServerName(*protocol.serverAddress, m_lookup));
    // Read now so that a password that cannot be had refuses the start with its reason; the
    // agent reads it again when NetworkManager asks.
    auto password = KELO_TRY(readTunnelPassword(*m_keychain, protocol.passwordReference));
    ::explicit_bzero(password.data(), password.size());
    return keloProfile(*m_owner, protocol, trustedCertificateAuthorityFile());
}

std::expected<void, VPNError> NetworkManagerConnection::startVPNTunnel()
{
    auto wanted = startableProfile();
    if (!wanted) {
        // Recorded before the answer, so that the last failure read after it is this one.
        static_cast<void>(m_client->perform<std::monostate>([tunnel = m_tunnel, error = wanted.error()](NMClient*, auto answer) {
            // Performed directly, not through request; its own outcome is dropped, as the caller
            // gets the refusal either way.
            tunnel->startRefused(error);
            answer(std::monostate());
        }, vpnServiceDeadline));
        return std::unexpected(wanted.error());
    }
    // A start that runs out of time asks nothing more of NetworkManager.
    std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
    bool asked = false;
    // std::function needs copyable captures, so the profile's reference moves into a shared_ptr
    // that unrefs it.
    auto started = request([wanted = std::shared_ptr<NMConnection>(wanted->release(), g_object_unref), cancellable](
                               ProfileTunnel& tunnel, NMClient* client, auto answer) {
        tunnel.start(client, wanted, cancellable, std::move(answer));
    }, &asked);
    if (!started) {
        // True when the start was handed over and then timed out, for NetworkManager may still
        // activate it. With asked false, or with another reason such as ServiceNotRunning, it is
        // false.
        const bool mayBeCarriedOut = asked && started.error().reason == VPNFailureReason::ServiceNotAnswering;
        // Queued behind the start's own work, so the cancel cannot run ahead of it; the caller
        // does not wait for this.
        m_client->post([cancellable, tunnel = m_tunnel, error = started.error(), mayBeCarriedOut](NMClient*) {
            g_cancellable_cancel(cancellable.get());
            tunnel->startRefused(error, mayBeCarriedOut);
        });
    }
    return started;
}

std::expected<void, VPNError> NetworkManagerConnection::stopVPNTunnel()
{
    if (!m_owner)
        return {}; // no profile can be the user's: nothing of theirs runs
    return request([](ProfileTunnel& tunnel, NMClient* client, auto answer) { tunnel.stop(client, std::move(answer)); });
}

VPNStatus NetworkManagerConnection::status()
{
    const auto status = m_tunnel->snapshot().status;
    const auto configuration = m_configuration();
    // Invalid replaces Disconnected alone: a tunnel still Connected after its configuration was
    // removed is reported as Connected.
    if (status == VPNStatus::Disconnected && (!configuration || !configuration->protocolConfiguration))
        return VPNStatus::Invalid;
    return status;
}

std::optional<std::chrono::system_clock::time_point> NetworkManagerConnection::connectedDate()
{
    return m_tunnel->snapshot().connectedDate;
}

std::optional<VPNError> NetworkManagerConnection::lastFailure()
{
    return m_tunnel->snapshot().lastFailure;
}

std::expected<void, VPNError> NetworkManagerConnection::removeFromService()
{
    if (!m_owner)
        return {}; // no profile can be the user's
    // As in stopVPNTunnel, no cancellable is passed, so a request that times out here may still be
    // carried out later.
    return request([](ProfileTunnel& tunnel, NMClient* client, auto answer) { tunnel.remove(client, std::move(answer)); });
}

} // namespace kelo::platform
