/*
 * Turns a stored configuration into settings a tunnel can start with, or the first reason it
 * cannot. startableProtocol makes its checks in order and leaves the server text to
 * isServerAddress, which parses addresses with inet_pton and looks up no name. No state is kept
 * between calls.
 */
#include "platform/vpn/StartableConfiguration.h"

#include "platform/vpn/Describe.h"

#include <arpa/inet.h>

namespace kelo::platform {
namespace {

VPNError invalid(std::string what)
{
    return { VPNErrorCode::ConfigurationInvalid, std::move(what) };
}

// Compares the parsed bytes, not the spelling, so 0:0:0:0:0:0:0:0 is caught as well as :: and
// 0.0.0.0.
bool isUnspecifiedAddress(const std::string& text)
{
    in_addr v4 {};
    in6_addr v6 {};
    return (::inet_pton(AF_INET, text.c_str(), &v4) == 1 && v4.s_addr == INADDR_ANY)
        || (::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6));
}

} // namespace

bool isIPAddress(const std::string& text)
{
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool isServerAddress(const std::string& text)
{
    // The explicit length keeps the NUL in the set; a view made from the bare literal would end
    // before it. The search also precedes the parsing, as inet_pton stops at a NUL.
    if (text.empty() || text.find_first_of(std::string_view("%/, \t\n\0", 8)) != std::string::npos || isUnspecifiedAddress(text))
        return false;
    const auto dash = text.find('-');
    return dash == std::string::npos || !(isIPAddress(text.substr(0, dash)) && isIPAddress(text.substr(dash + 1)));
}

std::expected<VPNProtocolIKEv2, VPNError> startableProtocol(const std::optional<VPNConfiguration>& configuration)
{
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
    // The services read texts up to a NUL: a user name holding one would be another name.
    if (protocol.username && protocol.username->find('\0') != std::string::npos)
        return std::unexpected(invalid("The VPN user name holds a NUL character"));
    // From here a caller may dereference serverAddress and remoteIdentifier unchecked; username
    // may still be absent.
    return protocol;
}

} // namespace kelo::platform
