// Whether the server's host name exists, asked of the system's resolver before a start hands
// the configuration to a VPN service: a name that does not exist fails the start at once, with
// its own reason, where the service's attempt would fail later without one.
//
// Guarantees
// - Any thread; blocks for the lookup, at most `serverNameDeadline`. An IP address is never
//   looked up. A host name is looked up with the lookup given: the system's resolver
//   (HostResolver.h) in the product; a unit test gives its own, so that it asks no DNS.
// - Only a definite "no such name" (EAI_NONAME, EAI_NODATA) fails the check: an error of code
//   ConnectionFailed, reason ServerNameNotFound, naming the server. Every other outcome passes
//   and the service tries the name itself: addresses, a temporary failure (EAI_AGAIN: no
//   network, no DNS server that answers), a failure of the system, no answer by the deadline,
//   a lookup that could not be started.
// - A lookup still running at the deadline finishes on a thread of its own and is dropped;
//   the lookup given must stay callable until then.
#pragma once

#include "platform/net/HostResolver.h"
#include "platform/vpn/VPNError.h"

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kelo::platform {

constexpr std::chrono::milliseconds serverNameDeadline { 2000 };

using HostLookup = std::function<std::expected<std::vector<SocketAddressRecord>, StreamError>(const std::string& host)>;

[[nodiscard]] std::expected<void, VPNError> checkServerName(
    const std::string& serverAddress, const HostLookup& = resolveHostAddresses, std::chrono::milliseconds deadline = serverNameDeadline);

} // namespace kelo::platform
