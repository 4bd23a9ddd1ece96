#include "platform/vpn/charon/CharonConnection.h"

#include "platform/keychain/Keychain.h"
#include "platform/vpn/ServerTrust.h"
#include "platform/vpn/StartableConfiguration.h"
#include "platform/vpn/charon/ViciSession.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace kelo::platform {
namespace {

constexpr const char* connectionName = "kelo";
constexpr const char* secretId = "kelo-password";

void wipeValues(ViciSection& section)
{
    for (auto& entry : section.entries) {
        if (auto* value = std::get_if<std::string>(&entry.value))
            ::explicit_bzero(value->data(), value->size());
    }
}

// Where each IKE SA state stands among the connection's states; the higher wins when the
// connection has several SAs (a new one replacing an old one).
VPNStatus statusOfIkeState(std::string_view state)
{
    if (state == "ESTABLISHED" || state == "PASSIVE")
        return VPNStatus::Connected;
    if (state == "REKEYING" || state == "REKEYED")
        return VPNStatus::Reasserting;
    if (state == "CREATED" || state == "CONNECTING")
        return VPNStatus::Connecting;
    if (state == "DELETING" || state == "DESTROYING")
        return VPNStatus::Disconnecting;
    return VPNStatus::Disconnected;
}

int rank(VPNStatus status)
{
    switch (status) {
    case VPNStatus::Connected:
        return 4;
    case VPNStatus::Reasserting:
        return 3;
    case VPNStatus::Connecting:
        return 2;
    case VPNStatus::Disconnecting:
        return 1;
    default:
        return 0;
    }
}

template<typename Integer>
std::optional<Integer> parseInteger(const std::string* text)
{
    Integer value {};
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc())
        return std::nullopt;
    return value;
}

} // namespace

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
        .addSection("local", std::move(local))
        .addSection("remote", std::move(remote))
        .addSection("children", ViciSection().addSection(std::string(name), std::move(child)));
    return ViciSection().addSection(std::string(name), std::move(connection));
}

CharonConnection::CharonConnection(ConfigurationSource configuration)
    : m_configuration(std::move(configuration))
{
}

std::expected<void, VPNError> CharonConnection::startVPNTunnel()
{
    auto started = start();
    std::scoped_lock lock(m_lock);
    m_lastFailure = started ? std::nullopt : std::optional(started.error());
    return started;
}

std::optional<VPNError> CharonConnection::lastFailure()
{
    std::scoped_lock lock(m_lock);
    return m_lastFailure;
}

std::expected<void, VPNError> CharonConnection::start()
{
    const auto startable = startableProtocol(m_configuration());
    if (!startable)
        return std::unexpected(startable.error());
    const auto& protocol = *startable;
    const auto trustedCA = trustedCertificateAuthority();
    if (!trustedCA)
        return std::unexpected(trustedCA.error());

    auto session = ViciSession::open();
    if (!session)
        return std::unexpected(session.error());
    auto password = Keychain::copyValue(protocol.passwordReference);
    if (!password)
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid, "The VPN password cannot be read from the keychain",
            VPNFailureReason::NoSecret });
    ViciSection shared;
    shared.add("id", secretId).add("type", "EAP").add("data", std::string(reinterpret_cast<const char*>(password->data()), password->size()));
    ::explicit_bzero(password->data(), password->size());
    if (protocol.username)
        shared.addList("owners", { *protocol.username });
    // The keychain's time does not count against the daemon's.
    session->setDeadline(ViciSession::Clock::now() + vpnServiceDeadline);
    auto loaded = session->request("load-shared", shared);
    wipeValues(shared);
    if (!loaded)
        return std::unexpected(loaded.error());
    auto started = session->request("load-conn", definition(connectionName, protocol, *trustedCA));
    if (started)
        started = session->request("initiate", ViciSection().add("child", connectionName).add("ike", connectionName).add("timeout", "-1"));
    if (!started) {
        // Nothing of a start that failed stays with the daemon.
        static_cast<void>(session->request("unload-shared", ViciSection().add("id", secretId)));
        return std::unexpected(started.error());
    }
    return {};
}

void CharonConnection::stopVPNTunnel()
{
    {
        std::scoped_lock lock(m_lock);
        m_lastFailure.reset();
    }
    auto session = ViciSession::open();
    if (!session)
        return;
    // "No matching SAs" when nothing runs: nothing to stop.
    static_cast<void>(session->request("terminate", ViciSection().add("ike", connectionName).add("timeout", "-1")));
}

std::expected<void, VPNError> CharonConnection::removeFromService()
{
    auto session = ViciSession::open();
    if (!session)
        return {};
    // Each may find nothing to drop; what matters is that nothing is left.
    static_cast<void>(session->request("terminate", ViciSection().add("ike", connectionName).add("timeout", "-1")));
    static_cast<void>(session->request("unload-conn", ViciSection().add("name", connectionName)));
    static_cast<void>(session->request("unload-shared", ViciSection().add("id", secretId)));
    return {};
}

std::optional<CharonConnection::IkeSA> CharonConnection::currentSA()
{
    std::optional<IkeSA> best;
    auto session = ViciSession::open();
    auto events = session ? session->streamedRequest("list-sas", "list-sa", ViciSection().add("ike", connectionName).add("noblock", "yes"))
                          : std::expected<std::vector<ViciSection>, VPNError>(std::unexpected(session.error()));
    const auto readAt = std::chrono::system_clock::now();
    for (const auto& event : events.value_or(std::vector<ViciSection>())) {
        const auto* sa = event.section(connectionName);
        if (!sa)
            continue;
        const auto* state = sa->value("state");
        IkeSA candidate { statusOfIkeState(state ? *state : ""), parseInteger<std::int64_t>(sa->value("established")), readAt };
        if (!best || rank(candidate.status) > rank(best->status))
            best = candidate;
    }
    std::scoped_lock lock(m_lock);
    m_lastSA = best;
    m_lastRead = std::chrono::steady_clock::now();
    if (!best || (best->status != VPNStatus::Connected && best->status != VPNStatus::Reasserting)) {
        m_connectedDate.reset(); // the tunnel is not up: the next one has a date of its own
        if (events)
            m_seenDownAt = readAt; // the daemon said so: the next tunnel came up after this
    }
    return best;
}

VPNStatus CharonConnection::status()
{
    const auto configuration = m_configuration();
    if (!configuration || !configuration->protocolConfiguration)
        return VPNStatus::Invalid;
    const auto sa = currentSA();
    return sa ? sa->status : VPNStatus::Disconnected;
}

std::optional<std::chrono::system_clock::time_point> CharonConnection::connectedDate()
{
    std::optional<std::optional<IkeSA>> recent;
    {
        // A status read a moment ago answers for the date too, also when it found no SA.
        std::scoped_lock lock(m_lock);
        if (std::chrono::steady_clock::now() - m_lastRead < recentRead)
            recent = m_lastSA;
    }
    const auto sa = recent ? *recent : currentSA();
    if (!sa || sa->status != VPNStatus::Connected || !sa->establishedSeconds)
        return std::nullopt;
    // The daemon counts the seconds since its SA came up on a clock of whole seconds, so its
    // count may be a second more or less than the time passed: the date lies after the last
    // reading that found the tunnel down, when there was one, and not after this reading. A
    // rekeyed SA counts anew: the first date of a tunnel is kept for as long as it is seen up.
    std::scoped_lock lock(m_lock);
    if (!m_connectedDate) {
        auto date = sa->readAt - std::chrono::seconds(*sa->establishedSeconds);
        if (m_seenDownAt && date < *m_seenDownAt)
            date = *m_seenDownAt;
        m_connectedDate = std::min(date, sa->readAt);
    }
    return m_connectedDate;
}

} // namespace kelo::platform
