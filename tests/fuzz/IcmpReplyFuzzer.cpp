// A received ICMP datagram, checked as the pinger checks it (validateReply), either as raw
// IPv4 bytes or as the ICMP socket delivers it: the ICMP message with its IPv4 header
// rebuilt from the ancillary data the kernel gave (ReceivedIPv4Header.h, as the socket
// does it).
//
// Input (integers big-endian):
//   flags            u8   bit 0: rebuild the header from ancillary data (else raw datagram)
//                         bit 1: store the right ICMP checksum before checking
//                         bit 2: put our fingerprint into the ICMP message before checking
//   identifier       u16  the identifier the pinger expects
//   sequence index   i32  the index of the request in flight
//   errored count    u8   (mod 4) indices already reported failed, then that many i32
//   with bit 0:
//     present        u8   which control messages come: bit 0 TTL, 1 TOS, 2 PKTINFO,
//                         3 RECVOPTS, 4 one of another level (ignored), 5 TTL once more
//     ttl, tos       u8, u8
//     destination    4 bytes (our address), sender 4 bytes
//     options length u8 (mod 41), then the options
//     the ICMP message: the rest (at most what fits a 65,535-byte datagram)
//   without bit 0:
//     the datagram: the rest
// The fingerprint is fixed: the unit tests' own.
#include "platform/net/ReceivedIPv4Header.h"

#include "ping/EchoPacket.h"
#include "platform/net/InternetChecksum.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using kelo::ping::ICMPHeader;
using kelo::ping::PingError;
using kelo::platform::Uuid;

const Uuid fingerprint = Uuid::version4({ 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f });

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "icmp reply: %s\n", what);
    std::abort();
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_rest(data, size)
    {
    }

    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        const auto value = m_rest.front();
        m_rest = m_rest.subspan(1);
        return value;
    }

    std::uint32_t u32() { return std::uint32_t(byte()) << 24 | std::uint32_t(byte()) << 16 | std::uint32_t(byte()) << 8 | byte(); }
    std::uint16_t u16() { return std::uint16_t(byte() << 8 | byte()); }

    std::span<const std::uint8_t> take(std::size_t count)
    {
        count = std::min(count, m_rest.size());
        const auto taken = m_rest.first(count);
        m_rest = m_rest.subspan(count);
        return taken;
    }

    std::span<const std::uint8_t> rest() const { return m_rest; }

private:
    std::span<const std::uint8_t> m_rest;
};

// The ancillary data of one received datagram, laid out as recvmsg lays it out.
class ControlMessages {
public:
    ControlMessages()
    {
        m_message.msg_control = m_buffer.data();
        m_message.msg_controllen = m_buffer.size(); // while building: CMSG_NXTHDR looks for room in it
        m_next = CMSG_FIRSTHDR(&m_message);
    }

    void add(int level, int type, std::span<const std::uint8_t> data)
    {
        if (!m_next || m_used + CMSG_SPACE(data.size()) > m_buffer.size())
            fault("the fuzzer's control buffer is too small");
        m_next->cmsg_level = level;
        m_next->cmsg_type = type;
        m_next->cmsg_len = CMSG_LEN(data.size());
        std::ranges::copy(data, CMSG_DATA(m_next));
        m_used += CMSG_SPACE(data.size());
        m_next = CMSG_NXTHDR(&m_message, m_next);
    }

    template<typename T>
    void add(int level, int type, const T& value)
    {
        add(level, type, std::span(reinterpret_cast<const std::uint8_t*>(&value), sizeof value));
    }

    // The messages as recvmsg hands them over: the length is what they take.
    msghdr& message()
    {
        m_message.msg_controllen = m_used;
        return m_message;
    }

private:
    alignas(cmsghdr) std::array<std::uint8_t, 512> m_buffer {};
    msghdr m_message {};
    cmsghdr* m_next = nullptr;
    std::size_t m_used = 0;
};

// The rebuilt datagram must be what the socket promises: version 4, the header length of
// the options padded to whole words, protocol ICMP, the total length, the addresses, TTL and
// TOS given, and a header checksum that checks.
void checkRebuiltHeader(std::span<const std::uint8_t> datagram, std::size_t messageSize, std::size_t optionsSize, std::uint8_t ttl,
    std::uint8_t tos, const in_addr& destination, const sockaddr_in& sender)
{
    const std::size_t headerSize = 20 + (optionsSize + 3) / 4 * 4;
    if (datagram.size() != headerSize + messageSize)
        fault("the rebuilt datagram's size is not header plus message");
    if (datagram[0] >> 4 != 4 || std::size_t(datagram[0] & 0x0F) * 4 != headerSize)
        fault("the rebuilt header's version or length is wrong");
    if (datagram[9] != 1 || datagram[8] != ttl || datagram[1] != tos)
        fault("the rebuilt header's protocol, TTL or TOS is wrong");
    if ((std::size_t(datagram[2]) << 8 | datagram[3]) != datagram.size())
        fault("the rebuilt header's total length is wrong");
    if (std::memcmp(&datagram[12], &sender.sin_addr, 4) != 0 || std::memcmp(&datagram[16], &destination, 4) != 0)
        fault("the rebuilt header's addresses are wrong");
    if (kelo::platform::internetChecksum(datagram.first(headerSize)) != 0)
        fault("the rebuilt header's checksum does not check");
}

// An outcome that is true must be a reply that passed every check.
void checkOutcome(const std::expected<bool, PingError>& outcome, std::span<const std::uint8_t> datagram, std::uint16_t identifier,
    std::int64_t index)
{
    if (!outcome) {
        (void)outcome.error().description();
        return;
    }
    if (!*outcome)
        return;
    const std::size_t at = std::size_t(datagram[0] & 0x0F) * 4;
    const auto message = datagram.subspan(at);
    if (message[0] != 0 || message[1] != 0)
        fault("a reply of another type or code was taken");
    if ((message[4] << 8 | message[5]) != identifier)
        fault("a reply with another identifier was taken");
    if (index < 0 || std::uint16_t(message[6] << 8 | message[7]) != std::uint16_t(index))
        fault("a reply with another sequence number was taken");
    if (!std::ranges::equal(message.subspan(8, 16), fingerprint.bytes()))
        fault("a reply with another fingerprint was taken");
}

// The message as the fuzzer's flags want it: with our fingerprint, with the right checksum.
void prepare(std::uint8_t* message, std::size_t size, std::uint8_t flags)
{
    if (size < ICMPHeader::size)
        return;
    if (flags & 4)
        std::ranges::copy(fingerprint.bytes(), message + 8);
    if (flags & 2) {
        ICMPHeader header;
        std::copy_n(message, ICMPHeader::size, header.bytes.begin());
        if (auto checksum = kelo::ping::echoChecksum(header, std::span<const std::uint8_t>(message + ICMPHeader::size, size - ICMPHeader::size))) {
            message[2] = std::uint8_t(*checksum);
            message[3] = std::uint8_t(*checksum >> 8);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelo::platform;

    Input input(data, size);
    const std::uint8_t flags = input.byte();
    const std::uint16_t identifier = input.u16();
    const std::int64_t index = std::int32_t(input.u32());
    std::vector<std::int64_t> errored(input.byte() % 4);
    for (auto& erroredIndex : errored)
        erroredIndex = std::int32_t(input.u32());
    const kelo::ping::ReplyExpectation expectation { identifier, fingerprint, [index] { return index; }, errored };

    if (!(flags & 1)) {
        std::vector<std::uint8_t> datagram(input.rest().begin(), input.rest().end());
        if (datagram.size() >= 20) {
            const std::size_t at = std::size_t(datagram[0] & 0x0F) * 4;
            if (at <= datagram.size())
                prepare(datagram.data() + at, datagram.size() - at, flags);
        }
        const auto outcome = kelo::ping::validateReply(datagram, expectation);
        checkOutcome(outcome, datagram, identifier, index);
        return 0;
    }

    const std::uint8_t present = input.byte();
    const std::uint8_t ttl = input.byte();
    const std::uint8_t tos = input.byte();
    in_addr destination {};
    destination.s_addr = htonl(input.u32());
    sockaddr_in sender {};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = htonl(input.u32());
    const auto options = input.take(input.byte() % (ipv4OptionsMaximum + 1));

    ControlMessages control;
    if (present & 16)
        control.add(SOL_SOCKET, SO_TIMESTAMP, timeval { 1, 2 });
    if (present & 1)
        control.add(SOL_IP, IP_TTL, int(ttl));
    if (present & 2)
        control.add(SOL_IP, IP_TOS, tos);
    if (present & 4) {
        in_pktinfo info {};
        info.ipi_ifindex = 1;
        info.ipi_addr = destination;
        info.ipi_spec_dst = destination;
        control.add(SOL_IP, IP_PKTINFO, info);
    }
    if (present & 8)
        control.add(SOL_IP, IP_RECVOPTS, options);
    if (present & 32)
        control.add(SOL_IP, IP_TTL, int(ttl));

    // As the socket reads it: the message behind room for the largest header.
    const std::size_t headerRoom = largestIPv4Header;
    const std::size_t optionsSize = (present & 8) ? options.size() : 0;
    const std::size_t messageSize = std::min(input.rest().size(), 65535 - 20 - (optionsSize + 3) / 4 * 4);
    std::vector<std::uint8_t> buffer(headerRoom + messageSize);
    std::ranges::copy(input.rest().first(messageSize), buffer.begin() + long(headerRoom));
    std::uint8_t* const message = buffer.data() + headerRoom;
    prepare(message, messageSize, flags);

    const auto received = receivedHeaderOf(control.message());
    const auto datagram = withIPv4Header(message, messageSize, sender, received);
    checkRebuiltHeader(datagram, messageSize, optionsSize, (present & 1) || (present & 32) ? ttl : 0, (present & 2) ? tos : 0,
        (present & 4) ? destination : in_addr {}, sender);

    const auto outcome = kelo::ping::validateReply(datagram, expectation);
    if (messageSize >= ICMPHeader::size && !outcome
        && (outcome.error().kind() == PingError::Case::invalidLength || outcome.error().kind() == PingError::Case::invalidHeaderOffset)) {
        // a whole echo message behind a header we built ourselves
        fault("a rebuilt datagram holding a whole echo message was refused for its length or header");
    }
    checkOutcome(outcome, datagram, identifier, index);
    return 0;
}
