/*
 * Runs the tunnel through charon, with a VICI session opened for each operation. A start loads the
 * secret, then the connection, then initiates it; a stop or removal undoes this, and the outcome
 * goes to m_watch, whose snapshot answers the status calls without asking the daemon. m_daemonLock
 * lets one operation at a time talk to the daemon. When the daemon falls silent midway, what it
 * holds is unknown: m_takeBackPending records that, and the callback given to m_watch later drops
 * everything, unless a successful start or removal settles it first.
 */
#include "platform/vpn/charon/CharonConnection.h"

#include "platform/error/Try.h"

#include "platform/vpn/Describe.h"
#include "platform/vpn/ServerTrust.h"
#include "platform/vpn/StartableConfiguration.h"
#include "platform/vpn/TunnelPassword.h"
#include "platform/vpn/charon/ViciSession.h"

#include <algorithm>
#include <cstring>

namespace kelo::platform {
namespace {

// Often enough that a server gone silent is noticed within half a minute.
constexpr const char* deadPeerDetectionDelay = "10s";

// Overwrites only the direct text values, not lists or nested sections; the password sits in a
// direct one, data. explicit_bzero is used because a plain memset before the section dies could be
// optimised away.
void wipeValues(ViciSection& section)
{
    for (auto& entry : section.entries) {
        if (auto* value = std::get_if<std::string>(&entry.value))
            ::explicit_bzero(value->data(), value->size());
    }
}

[[nodiscard]] std::expected<void, VPNError> succeeded(const std::expected<ViciSection, VPNError>& answer)
{
    KELO_TRY(answer);
    return {};
}

bool refusedBecauseAbsent(const VPNError& error, std::string_view what)
{
    // Goes by the wording of the error, so the text passed in must match what the daemon says.
    return error.description.find(what) != std::string::npos;
}

// A daemon that is not running holds nothing of ours: there is nothing to stop or drop.
[[nodiscard]] std::expected<void, VPNError> absentDaemonHoldsNothing(const VPNError& error)
{
    if (error.reason == VPNFailureReason::ServiceNotRunning)
        return {};
    return std::unexpected(error);
}

} // namespace

// Dereferences serverAddress and remoteIdentifier unchecked, so the protocol must have passed
// startableProtocol. The connection and its child get the same name, which is why start passes one
// name as both ike and child. The user proves himself by EAP, the server by a certificate for the
// remote identifier.
ViciSection CharonConnection::definition(std::string_view name, const VPNProtocolIKEv2& protocol, const std::optional<std::string>& trustedCA)
{
    ViciSection local;
    local.add("auth", "eap-mschapv2");
    if (protocol.username)
        local.add("id", *protocol.username).add("eap_id", *protocol.username);
    ViciSection remote;
    remote.add("auth", "pubkey").add("id", *protocol.remoteIdentifier);
    if (trustedCA)
        remote.addList("cacerts", { *trustedCA });
    ViciSection child;
    child.addList("remote_ts", { "0.0.0.0/0" }).add("start_action", "none");
    ViciSection connection;
    connection.add("version", "2")
        .addList("remote_addrs", { *protocol.serverAddress })
        .addList("vips", { "0.0.0.0" })
        .add("dpd_delay", deadPeerDetectionDelay)
        .addSection("local", std::move(local))
        .addSection("remote", std::move(remote))
        .addSection("children", ViciSection().addSection(std::string(name), std::move(child)));
    return ViciSection().addSection(std::string(name), std::move(connection));
}

// m_watch is built from m_names and m_socket, so both must be declared before it. Its callback
// uses this and must not run once the lock and the flag are destroyed, while the default opener
// holds its own copy of the socket location.
CharonConnection::CharonConnection(ConfigurationSource configuration, ViciSocketLocation socket, std::shared_ptr<Keychain> keychain,
    CharonNames names, CharonWatch::SessionOpener watchOpener, HostLookup lookup)
    : m_names(std::move(names))
    , m_socket(std::move(socket))
    , m_keychain(std::move(keychain))
    , m_configuration(std::move(configuration))
    , m_lookup(std::move(lookup))
    , m_watch(m_names.connection, [this] { takeBackWhenPending(); },
          watchOpener ? std::move(watchOpener) : CharonWatch::SessionOpener([socket = m_socket] { return ViciSession::open(socket); }))
{
}

std::expected<void, VPNError> CharonConnection::startVPNTunnel()
{
    // The watch also hears of a refusal that unanswered() gives without running start.
    auto started = unanswered().call([this] { return start(); });
    if (started)
        m_watch.startAccepted();
    else
        m_watch.startRefused(started.error());
    return started;
}

std::expected<void, VPNError> CharonConnection::start()
{
    const auto startable = KELO_TRY(startableProtocol(m_configuration()));
    const auto& protocol = startable;
    // The name lookup and the CA file read come before m_daemonLock is taken, so a slow resolver
    // does not hold up a stop.
    KELO_TRY(checkServerName(*protocol.serverAddress, m_lookup));
    const auto trustedCA = KELO_TRY(trustedCertificateAuthority());

    std::scoped_lock lock(m_daemonLock);
    // Opened before the password is read, so an unreachable daemon is reported without asking the
    // keychain. An early return up to here leaves nothing to undo.
    auto session = KELO_TRY(ViciSession::open(m_socket));
    auto password = KELO_TRY(readTunnelPassword(*m_keychain, protocol.passwordReference));
    ViciSection shared;
    shared.add("id", m_names.secret).add("type", "EAP").add("data", std::string(reinterpret_cast<const char*>(password.data()), password.size()));
    ::explicit_bzero(password.data(), password.size());
    if (protocol.username)
        shared.addList("owners", { *protocol.username });
    // The keychain's time does not count against the daemon's.
    session.setDeadline(ViciSession::Clock::now() + vpnServiceDeadline);
    // The three requests share one deadline of 2000 ms: if this one takes 500 ms, 1500 ms remain
    // for the other two.
    auto started = succeeded(session.request("load-shared", shared));
    wipeValues(shared);
    // An unanswered load may still have reached the daemon, so the secret counts as handed over.
    const bool secretHandedOver = started || started.error().reason == VPNFailureReason::ServiceNotAnswering;
    if (started)
        started = succeeded(session.request("load-conn", definition(m_names.connection, protocol, trustedCA)));
    // A timeout of -1 makes the daemon answer at once instead of waiting for the tunnel to come
    // up.
    if (started)
        started = succeeded(session.request("initiate", ViciSection().add("child", m_names.connection).add("ike", m_names.connection).add("timeout", "-1")));
    if (started) {
        // Without this, a take-back left from an earlier silence would drop the tunnel just
        // started.
        m_takeBackPending = false;
        return {};
    }
    noteSilence(started);
    // After silence the clean-up is left to the take-back, as asking again now could cost another
    // whole deadline.
    if (secretHandedOver && !m_takeBackPending) {
        // Refused: nothing of a start that failed stays with the daemon.
        session.setDeadline(ViciSession::Clock::now() + vpnServiceDeadline);
        // Only silence matters in this outcome; the caller gets the error of the start itself.
        noteSilence(unloadSecret(session));
    }
    return started;
}

std::expected<void, VPNError> CharonConnection::stopVPNTunnel()
{
    auto stopped = unanswered().call([this] { return stop(); });
    if (stopped)
        m_watch.stopAccepted();
    return stopped;
}

// Ends the tunnel and unloads the secret but leaves the connection definition loaded, unlike
// dropAll.
std::expected<void, VPNError> CharonConnection::stop()
{
    std::scoped_lock lock(m_daemonLock);
    auto session = ViciSession::open(m_socket);
    if (!session)
        return absentDaemonHoldsNothing(session.error());
    auto terminated = session->request("terminate", ViciSection().add("ike", m_names.connection).add("timeout", "-1"));
    // Having no tunnel to end counts as success, and the secret is still unloaded below.
    if (!terminated && !refusedBecauseAbsent(terminated.error(), "no matching SAs")) {
        noteSilence(std::unexpected(terminated.error()));
        return std::unexpected(terminated.error());
    }
    // The secret is needed again only by the next start, which brings it.
    auto unloaded = unloadSecret(*session);
    noteSilence(unloaded);
    return unloaded;
}

std::expected<void, VPNError> CharonConnection::removeFromService()
{
    auto removed = unanswered().call([this]() -> std::expected<void, VPNError> {
        std::scoped_lock lock(m_daemonLock);
        auto session = ViciSession::open(m_socket);
        if (!session)
            return absentDaemonHoldsNothing(session.error());
        auto dropped = dropAll(*session);
        noteSilence(dropped);
        // Cleared only when dropAll has confirmed that nothing is left; a failed removal keeps an
        // earlier take-back pending.
        if (dropped)
            m_takeBackPending = false;
        return dropped;
    });
    if (removed)
        m_watch.stopAccepted();
    return removed;
}

std::expected<void, VPNError> CharonConnection::unloadSecret(ViciSession& session)
{
    auto unloaded = session.request("unload-shared", ViciSection().add("id", m_names.secret));
    if (unloaded)
        return {};
    // Refused: fine when there was none.
    auto shared = KELO_TRY(session.request("get-shared", {}, false));
    const auto* keys = shared.list("keys");
    // The refusal becomes an error only if the daemon still lists our secret; an id missing from
    // the list, or no list at all, means nothing is left to unload.
    if (keys && std::ranges::find(*keys, m_names.secret) != keys->end())
        return std::unexpected(unloaded.error());
    return {};
}

// Ends the tunnel first, then unloads the connection and the secret, and last asks for the loaded
// connections to confirm. It takes no lock itself: both callers hold m_daemonLock.
std::expected<void, VPNError> CharonConnection::dropAll(ViciSession& session)
{
    auto terminated = session.request("terminate", ViciSection().add("ike", m_names.connection).add("force", "yes").add("timeout", "-1"));
    if (!terminated && !refusedBecauseAbsent(terminated.error(), "no matching SAs"))
        return std::unexpected(terminated.error());
    // Refused when it was not loaded; what is left is asked below.
    auto unloaded = session.request("unload-conn", ViciSection().add("name", m_names.connection));
    // Silence ends the removal here, rather than letting each further request wait in turn.
    if (!unloaded && unloaded.error().reason == VPNFailureReason::ServiceNotAnswering)
        return std::unexpected(unloaded.error());
    if (auto secret = unloadSecret(session); !secret)
        return secret;
    auto connections = KELO_TRY(session.request("get-conns", {}, false));
    const auto* names = connections.list("conns");
    if (names && std::ranges::find(*names, m_names.connection) != names->end())
        return std::unexpected(VPNError { VPNErrorCode::ConnectionFailed,
            describe("The VPN service still holds the connection ", m_names.connection, " after unloading it") });
    return {};
}

// A refusal tells where the daemon stands, but after silence it may still carry out the request.
// The flag is only set here, never cleared, and callers hold m_daemonLock, which guards it.
void CharonConnection::noteSilence(const std::expected<void, VPNError>& outcome)
{
    if (!outcome && outcome.error().reason == VPNFailureReason::ServiceNotAnswering)
        m_takeBackPending = true;
}

void CharonConnection::takeBackWhenPending()
{
    // Tries the lock rather than waiting, so the watch is not held up by a running operation. The
    // flag is read only once the lock is held.
    std::unique_lock lock(m_daemonLock, std::try_to_lock);
    if (!lock || !m_takeBackPending)
        return; // a start, stop or removal is talking to the daemon now: it decides
    auto session = ViciSession::open(m_socket);
    // On failure the flag stays set, and the next call tries again.
    if (session && dropAll(*session))
        m_takeBackPending = false;
}

VPNStatus CharonConnection::status()
{
    const auto status = m_watch.snapshot().status;
    const auto configuration = m_configuration();
    // Only Disconnected turns into Invalid: a tunnel still up after the configuration was cleared
    // keeps its real status.
    if (status == VPNStatus::Disconnected && (!configuration || !configuration->protocolConfiguration))
        return VPNStatus::Invalid;
    return status;
}

std::optional<std::chrono::system_clock::time_point> CharonConnection::connectedDate()
{
    // Each call takes its own snapshot, so the date and an earlier status() answer may come from
    // different moments.
    return m_watch.snapshot().connectedDate;
}

std::optional<VPNError> CharonConnection::lastFailure()
{
    return m_watch.snapshot().lastFailure;
}

} // namespace kelo::platform
