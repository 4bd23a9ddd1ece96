/*
 * Rebuilds the IPv4 header for a message received without one. The fields come from the control
 * messages of the read, then go, with the sender's address, directly in front of the ICMP message,
 * so both form one span and the message is not moved.
 */
#include "platform/net/ReceivedIPv4Header.h"

#include "platform/net/InternetChecksum.h"

#include <algorithm>
#include <cstring>

namespace kelo::platform {
namespace {

constexpr std::uint8_t protocolICMP = 1;

} // namespace

ReceivedHeader receivedHeaderOf(msghdr& message)
{
    ReceivedHeader header;
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level != SOL_IP)
            continue;
        const auto* data = CMSG_DATA(control);
        switch (control->cmsg_type) {
        case IP_TTL: {
            int ttl;
            // The TTL arrives as an int, the TOS below as a single byte.
            std::memcpy(&ttl, data, sizeof ttl);
            header.timeToLive = std::uint8_t(ttl);
            break;
        }
        case IP_TOS:
            header.typeOfService = *data;
            break;
        case IP_PKTINFO: {
            in_pktinfo info;
            std::memcpy(&info, data, sizeof info);
            header.destination = info.ipi_addr;
            break;
        }
        case IP_RECVOPTS: // the options as received (IP_RETOPTS would answer them reversed)
            // CMSG_LEN(0) is the control header's own length, so the difference is the payload's.
            header.options = { data, std::min(control->cmsg_len - CMSG_LEN(0), ipv4OptionsMaximum) };
            break;
        }
    }
    return header;
}

std::span<const std::uint8_t> withIPv4Header(std::uint8_t* message, std::size_t size, const sockaddr_in& sender, const ReceivedHeader& received)
{
    // Options fill whole 4-byte words: 5 bytes take 8, making a 28-byte header.
    const std::size_t headerSize = ipv4HeaderSize + (received.options.size() + 3) / 4 * 4;
    // The caller must own at least headerSize writable bytes before `message`.
    std::uint8_t* header = message - headerSize;
    std::memset(header, 0, headerSize); // identification, flags and the options' padding (end of list)
    const std::size_t totalSize = headerSize + size;
    // Version 4, then the length in words: 28 bytes give 0x47.
    header[0] = std::uint8_t(0x40 | headerSize / 4);
    header[1] = received.typeOfService;
    header[2] = std::uint8_t(totalSize >> 8);
    header[3] = std::uint8_t(totalSize);
    header[8] = received.timeToLive;
    header[9] = protocolICMP;
    std::memcpy(header + 12, &sender.sin_addr, 4);
    std::memcpy(header + 16, &received.destination, 4);
    std::ranges::copy(received.options, header + ipv4HeaderSize);
    // Computed last, over the finished header, while the checksum field is still zero from the
    // memset.
    const std::uint16_t checksum = internetChecksum({ header, headerSize });
    header[10] = std::uint8_t(checksum >> 8);
    header[11] = std::uint8_t(checksum);
    return { header, totalSize };
}


} // namespace kelo::platform
