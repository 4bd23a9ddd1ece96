#include "platform/net/HostResolver.h"

#include <cerrno>
#include <memory>

#include <netdb.h>
#include <sys/socket.h>

namespace kelo::platform {

namespace {

// A Linux socket address as a BSD-layout record: the two-byte family becomes the length
// byte and a one-byte family; the family's fields keep their offsets from byte 2 on.
SocketAddressRecord recordOf(const sockaddr& address, socklen_t size)
{
    SocketAddressRecord record(reinterpret_cast<const std::uint8_t*>(&address), reinterpret_cast<const std::uint8_t*>(&address) + size);
    record[0] = std::uint8_t(size);
    record[1] = std::uint8_t(address.sa_family);
    return record;
}

} // namespace

std::expected<std::vector<SocketAddressRecord>, StreamError> resolveHostAddresses(const std::string& host)
{
    // The resolver reads up to a NUL: a name holding one would be asked as another name.
    if (host.find('\0') != std::string::npos)
        return std::unexpected(StreamError { StreamError::NetDB, EAI_NONAME });
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM; // one record per address instead of one per socket type
    addrinfo* found = nullptr;
    if (int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0) {
        if (status == EAI_SYSTEM)
            return std::unexpected(StreamError { StreamError::POSIX, errno });
        return std::unexpected(StreamError { StreamError::NetDB, status });
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

    std::vector<SocketAddressRecord> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6)
            addresses.push_back(recordOf(*entry->ai_addr, entry->ai_addrlen));
    }
    return addresses;
}

} // namespace kelo::platform
