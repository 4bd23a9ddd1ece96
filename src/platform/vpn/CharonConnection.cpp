#include "platform/vpn/Describe.h"
#include "platform/vpn/CharonConnection.h"

#include "platform/keychain/Keychain.h"
#include "platform/vpn/ViciSession.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace kelo::platform {
namespace {

constexpr const char* connectionName = "kelo";
constexpr const char* secretId = "kelo-password";

VPNError invalid(std::string what)
{
    return { VPNErrorCode::ConfigurationInvalid, std::move(what) };
}

// Holds a secret and wipes it when it goes.
struct WipedText {
    std::string text;
    ~WipedText() { ::explicit_bzero(text.data(), text.size()); }
};

ViciSection connectionDefinition(const VPNProtocolIKEv2& protocol)
{
    ViciSection local;
    local.add("auth", "eap-mschapv2");
    if (protocol.username)
        local.add("id", *protocol.username).add("eap_id", *protocol.username);
    ViciSection remote;
    remote.add("auth", "pubkey").add("id", *protocol.remoteIdentifier);
    ViciSection child;
    child.addList("remote_ts", { "0.0.0.0/0" }).add("start_action", "none");
    ViciSection connection;
    connection.add("version", "2")
        .addList("remote_addrs", { *protocol.serverAddress })
        .addList("vips", { "0.0.0.0" })
        .addSection("local", std::move(local))
        .addSection("remote", std::move(remote))
        .addSection("children", ViciSection().addSection(connectionName, std::move(child)));
    return ViciSection().addSection(connectionName, std::move(connection));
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

CharonConnection::CharonConnection(std::function<std::optional<VPNConfiguration>()> configuration)
    : m_configuration(std::move(configuration))
{
}

std::expected<void, VPNError> CharonConnection::startVPNTunnel()
{
    const auto configuration = m_configuration();
    if (!configuration || !configuration->protocolConfiguration)
        return std::unexpected(invalid("No VPN configuration is loaded"));
    if (!configuration->enabled)
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationDisabled, "The VPN configuration is not enabled" });
    const auto& protocol = *configuration->protocolConfiguration;
    if (protocol.authenticationMethod != IKEv2AuthenticationMethod::None || !protocol.useExtendedAuthentication)
        return std::unexpected(invalid("The VPN configuration asks for an authentication other than user name and password"));
    if (!protocol.serverAddress || protocol.serverAddress->empty())
        return std::unexpected(invalid("The VPN configuration has no server address"));
    if (!protocol.remoteIdentifier || protocol.remoteIdentifier->empty())
        return std::unexpected(invalid("The VPN configuration has no remote identifier to check the server against"));

    auto session = ViciSession::open();
    if (!session)
        return std::unexpected(session.error());
    auto password = Keychain::copyValue(protocol.passwordReference);
    if (!password)
        return std::unexpected(invalid("The VPN password cannot be read from the keychain"));
    WipedText secret { std::string(reinterpret_cast<const char*>(password->data()), password->size()) };
    ::explicit_bzero(password->data(), password->size());

    ViciSection shared;
    shared.add("id", secretId).add("type", "EAP").add("data", secret.text);
    if (protocol.username)
        shared.addList("owners", { *protocol.username });
    auto loaded = session->request("load-shared", shared);
    for (auto& entry : shared.entries) {
        if (auto* value = std::get_if<std::string>(&entry.value))
            ::explicit_bzero(value->data(), value->size());
    }
    if (!loaded)
        return std::unexpected(loaded.error());
    if (auto connection = session->request("load-conn", connectionDefinition(protocol)); !connection)
        return std::unexpected(connection.error());
    ViciSection initiate;
    initiate.add("child", connectionName).add("ike", connectionName).add("timeout", "-1");
    if (auto initiated = session->request("initiate", initiate); !initiated)
        return std::unexpected(initiated.error());
    return {};
}

void CharonConnection::stopVPNTunnel()
{
    auto session = ViciSession::open();
    if (!session)
        return;
    // "No matching SAs" when nothing runs: nothing to stop.
    static_cast<void>(session->request("terminate", ViciSection().add("ike", connectionName).add("timeout", "-1")));
}

void CharonConnection::removeFromService()
{
    auto session = ViciSession::open();
    if (!session)
        return;
    // Each may find nothing to drop; what matters is that nothing is left.
    static_cast<void>(session->request("terminate", ViciSection().add("ike", connectionName).add("timeout", "-1")));
    static_cast<void>(session->request("unload-conn", ViciSection().add("name", connectionName)));
    static_cast<void>(session->request("unload-shared", ViciSection().add("id", secretId)));
}

std::optional<CharonConnection::IkeSA> CharonConnection::currentSA()
{
    auto session = ViciSession::open();
    if (!session)
        return std::nullopt;
    auto events = session->streamedRequest("list-sas", "list-sa", ViciSection().add("ike", connectionName).add("noblock", "yes"));
    if (!events)
        return std::nullopt;
    std::optional<IkeSA> best;
    for (const auto& event : *events) {
        const auto* sa = event.section(connectionName);
        if (!sa)
            continue;
        const auto* state = sa->value("state");
        IkeSA candidate {
            parseInteger<std::uint64_t>(sa->value("uniqueid")).value_or(0),
            statusOfIkeState(state ? *state : ""),
            parseInteger<std::int64_t>(sa->value("established")),
        };
        if (!best || rank(candidate.status) > rank(best->status))
            best = candidate;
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
    const auto sa = currentSA();
    if (!sa || sa->status != VPNStatus::Connected || !sa->establishedSeconds)
        return std::nullopt;
    // The daemon counts whole seconds; the first reading of an SA is kept, so that the date
    // does not wander between calls.
    std::scoped_lock lock(m_lock);
    if (m_connectedSA != sa->uniqueId || sa->uniqueId == 0) {
        m_connectedSA = sa->uniqueId;
        m_connectedDate = std::chrono::system_clock::now() - std::chrono::seconds(*sa->establishedSeconds);
    }
    return m_connectedDate;
}

} // namespace kelo::platform
