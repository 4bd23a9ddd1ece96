#include "platform/vpn/Describe.h"
#include "platform/vpn/CharonConnection.h"

#include "platform/keychain/Keychain.h"
#include "platform/vpn/ViciSession.h"

#include <arpa/inet.h>
#include <algorithm>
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

void wipeValues(ViciSection& section)
{
    for (auto& entry : section.entries) {
        if (auto* value = std::get_if<std::string>(&entry.value))
            ::explicit_bzero(value->data(), value->size());
    }
}

bool isIPAddress(const std::string& text)
{
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool isUnspecifiedAddress(const std::string& text)
{
    in_addr v4 {};
    in6_addr v6 {};
    return (::inet_pton(AF_INET, text.c_str(), &v4) == 1 && v4.s_addr == INADDR_ANY)
        || (::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6));
}

// A host name or an IP address, and nothing the daemon would read as more: %any (or the
// unspecified address), a subnet, a list or a range of addresses.
bool isServerAddress(const std::string& text)
{
    if (text.empty() || text.find_first_of("%/, \t\n") != std::string::npos || isUnspecifiedAddress(text))
        return false;
    const auto dash = text.find('-');
    return dash == std::string::npos || !(isIPAddress(text.substr(0, dash)) && isIPAddress(text.substr(dash + 1)));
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

ViciSection CharonConnection::definition(std::string_view name, const VPNProtocolIKEv2& protocol)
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
        .addSection("children", ViciSection().addSection(std::string(name), std::move(child)));
    return ViciSection().addSection(std::string(name), std::move(connection));
}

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
    if (!protocol.serverAddress || !isServerAddress(*protocol.serverAddress))
        return std::unexpected(invalid(describe("The VPN server address \"", protocol.serverAddress.value_or(""),
            "\" is not a host name or an IP address")));
    if (!protocol.remoteIdentifier || protocol.remoteIdentifier->empty())
        return std::unexpected(invalid("The VPN configuration has no remote identifier to check the server against"));

    auto session = ViciSession::open();
    if (!session)
        return std::unexpected(session.error());
    auto password = Keychain::copyValue(protocol.passwordReference);
    if (!password)
        return std::unexpected(invalid("The VPN password cannot be read from the keychain"));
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
    auto started = session->request("load-conn", definition(connectionName, protocol));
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
