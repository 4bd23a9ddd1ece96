/*
 * Writes and reads IPv4 socket-address records through one shared offset, 4, so the address that
 * one function stores is the address the other finds.
 */
#include "platform/net/SocketAddress.h"

#include <algorithm>

namespace kelo::platform {

namespace {
constexpr std::size_t ipv4RecordSize = 16;
constexpr std::size_t ipv4AddressOffset = 4;
}

SocketAddressRecord ipv4AddressRecord(std::array<std::uint8_t, 4> address)
{
    SocketAddressRecord record(ipv4RecordSize, 0);
    record[0] = ipv4RecordSize;
    record[1] = addressFamilyIPv4;
    std::ranges::copy(address, record.begin() + ipv4AddressOffset);
    return record;
}

std::optional<std::array<std::uint8_t, 4>> ipv4AddressOf(const SocketAddressRecord& record)
{
    // The size is tested first, so an empty or short record is refused before byte 1 is read.
    if (record.size() < ipv4RecordSize || record[1] != addressFamilyIPv4)
        return std::nullopt;
    std::array<std::uint8_t, 4> address;
    std::copy_n(record.begin() + ipv4AddressOffset, address.size(), address.begin());
    return address;
}

} // namespace kelo::platform
