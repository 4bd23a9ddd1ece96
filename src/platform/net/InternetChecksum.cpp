/*
 * Sums in 32 bits and folds the carries only at the end.
 */
#include "platform/net/InternetChecksum.h"

namespace kelo::platform {

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += std::uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size())
        sum += std::uint32_t(bytes[i] << 8);
    // Once may not do: 0x2fffe folds to 0x10000, then to 1.
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

} // namespace kelo::platform
