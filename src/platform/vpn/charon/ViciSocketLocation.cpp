/*
 * Turns the text of KELO_VICI_SOCKET into the socket path a session connects to, with the daemon's
 * standard path for an unset or empty value.
 */
#include "platform/vpn/charon/ViciSocketLocation.h"

#include "platform/vpn/Describe.h"

#include <cstdlib>
#include <string_view>

namespace kelo::platform {
namespace {

constexpr std::string_view standardSocketPath = "/var/run/charon.vici";
constexpr std::string_view unixScheme = "unix://";

} // namespace

ViciSocketLocation ViciSocketLocation::fromEnvironment()
{
    const char* configured = std::getenv("KELO_VICI_SOCKET");
    return { configured ? std::optional<std::string>(configured) : std::nullopt };
}

std::expected<std::string, VPNError> ViciSocketLocation::path() const
{
    if (!isConfigured())
        return std::string(standardSocketPath);
    std::string_view location(*configured);
    if (location.starts_with(unixScheme))
        location.remove_prefix(unixScheme.size());
    else if (location.find("://") != std::string_view::npos)
        return std::unexpected(VPNError { VPNErrorCode::ConnectionFailed,
            describe("KELO_VICI_SOCKET names \"", *configured, "\", but only a path or a unix:// URI can reach the VPN service") });
    if (location.empty())
        return std::unexpected(VPNError { VPNErrorCode::ConnectionFailed, "KELO_VICI_SOCKET names no socket path" });
    return std::string(location);
}

} // namespace kelo::platform
