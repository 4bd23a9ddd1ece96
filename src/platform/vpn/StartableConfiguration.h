// The checks every VPN service makes before it starts a tunnel: a configuration is loaded and
// enabled, asks for user name and password authentication, names one server by host name or
// IP address, and has a remote identifier to check the server against. A server address that
// a service could read as more than one peer (%any or the unspecified address, a subnet, a
// list or a range) is refused: it would let another host stand in for the server. A server
// address or user name holding a NUL is refused: the services would read a shorter text.
// Plain functions; any thread.
#pragma once

#include "platform/vpn/VPNConfiguration.h"
#include "platform/vpn/VPNError.h"

#include <expected>
#include <optional>
#include <string>

namespace kelo::platform {

// The protocol settings to start a tunnel with, or why they cannot start one (an error of
// code ConfigurationInvalid or ConfigurationDisabled).
[[nodiscard]] std::expected<VPNProtocolIKEv2, VPNError> startableProtocol(const std::optional<VPNConfiguration>&);

// One host name or IP address, and nothing a VPN service would read as more.
bool isServerAddress(const std::string&);

// A dotted IPv4 or an IPv6 address (no name to look up).
bool isIPAddress(const std::string&);

} // namespace kelo::platform
