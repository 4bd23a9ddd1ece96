// Resolving a host name to its addresses, blocking the calling thread.
//
// Guarantees
// - `resolveHostAddresses` asks the system resolver (getaddrinfo, any family, one record per
//   address) and blocks until it answers. Any thread; nothing is shared between calls.
// - On success it answers the addresses in the resolver's order, each as a socket-address
//   record (SocketAddress.h): IPv4 records of 16 bytes and IPv6 records of 28.
// - On failure it answers a stream error: the resolver's own failures (the getaddrinfo
//   EAI_* codes, an unknown or empty name among them, and EAI_NONAME for a name holding a
//   NUL, which is never asked) are in the domain `NetDB` with that code; a failure of the system underneath (EAI_SYSTEM) is in the domain `POSIX` with the
//   error number.
#pragma once

#include "platform/net/SocketAddress.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kelo::platform {

struct [[nodiscard]] StreamError {
    enum Domain : std::int32_t { None = 0, POSIX = 1, NetDB = 12 };
    std::int32_t domain = None;
    std::int32_t code = 0;
};

[[nodiscard]] std::expected<std::vector<SocketAddressRecord>, StreamError> resolveHostAddresses(const std::string& host);

} // namespace kelo::platform
