// Helpers for tests of IcmpSocket in the ICMP test bed: echo requests built by hand, a
// socket that keeps every datagram that arrives, and running the main loop until enough has.
#pragma once

#include "icmp-peer/Behaviours.h"
#include "platform/net/PingSocket.h"
#include "platform/net/InternetChecksum.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelo::test {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A socket call's error, or no error (a zero std::error_code) when it succeeded: a value that
// assertions compare with std::errc codes and that gtest prints.
template<typename T>
std::error_code errorOf(const std::expected<T, std::error_code>& result)
{
    return result ? std::error_code() : result.error();
}

constexpr std::string_view echoPayload = "kelo echo payload";

inline std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint16_t(bytes[offset] << 8 | bytes[offset + 1]);
}

// An echo request, checksum included (the kernel writes identifier and checksum anew).
inline Bytes echoRequest(std::uint16_t identifier, std::uint16_t sequence, std::string_view payload = echoPayload)
{
    const std::uint8_t header[] = { 8, 0, 0, 0, std::uint8_t(identifier >> 8), std::uint8_t(identifier), std::uint8_t(sequence >> 8),
        std::uint8_t(sequence) };
    // Sized once and filled: GCC 12 takes an insert behind the header for a write out of bounds.
    Bytes request(std::size(header) + payload.size());
    std::copy(std::begin(header), std::end(header), request.begin());
    std::copy(payload.begin(), payload.end(), request.begin() + std::size(header));
    const std::uint16_t checksum = platform::internetChecksum(request);
    request[2] = std::uint8_t(checksum >> 8);
    request[3] = std::uint8_t(checksum);
    return request;
}

// A received IPv4 datagram cut into its header (by the header length) and ICMP message.
struct Datagram {
    explicit Datagram(std::span<const std::uint8_t> bytes)
        : header(bytes.first(std::min<std::size_t>(bytes.size(), (bytes[0] & 0x0f) * 4u)))
        , message(bytes.subspan(header.size()))
    {
    }
    icmppeer::Address source() const { return { header[12], header[13], header[14], header[15] }; }
    icmppeer::Address destination() const { return { header[16], header[17], header[18], header[19] }; }
    std::uint16_t identifier() const { return wordAt(message, 4); }
    std::uint16_t sequence() const { return wordAt(message, 6); }

    std::span<const std::uint8_t> header;
    std::span<const std::uint8_t> message;
};

// Runs the main loop until `finished` holds, looking each time the loop stops, or until
// `seconds` have passed; answers whether it holds.
inline bool runMainLoopUntil(const std::function<bool()>& finished, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!finished()) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        auto timer = platform::Timer::scheduleOnMainRunLoop(std::chrono::duration<double>(left), [] { platform::RunLoop::main().stop(); });
        platform::RunLoop::main().run();
        timer->invalidate();
    }
    return true;
}

inline void runMainLoopFor(double seconds)
{
    runMainLoopUntil([] { return false; }, seconds);
}

struct Arrival {
    Bytes datagram;
    Clock::time_point time;
    bool onMainThread;
    std::optional<platform::TimeStamp> kernelTime; // the socket's, from the kernel's stamp
    std::optional<platform::TimeStamp> lastWrite;
};

// An ICMP socket on the main loop, bound to an identifier, that keeps every datagram
// arriving; each arrival stops the main loop, so that whoever waits looks again.
class EchoSocket {
public:
    explicit EchoSocket(std::uint16_t identifier)
        : m_identifier(identifier)
    {
        auto created = platform::PingSocket::create([arrivals = m_arrivals](const platform::IcmpSocket::Received& received) {
            const auto datagram = received.datagram;
            arrivals->push_back({ Bytes(datagram.begin(), datagram.end()), Clock::now(), platform::RunLoop::isMainThread(),
                received.arrival, received.lastWrite });
            platform::RunLoop::main().stop();
        });
        if (!created)
            throw std::system_error(created.error(), "PingSocket::create");
        m_socket = *created;
        if (const auto bound = m_socket->bindIdentifier(identifier); !bound)
            throw std::system_error(bound.error(), "IcmpSocket::bindIdentifier");
        m_socket->addToMainRunLoop();
    }

    // The send's error; none when it was sent.
    std::error_code send(const Bytes& packet, const icmppeer::Address& to)
    {
        return errorOf(m_socket->send(packet, platform::ipv4AddressRecord(to), std::chrono::seconds(1)));
    }
    std::error_code sendEcho(const icmppeer::Behaviour& peer, std::uint16_t sequence)
    {
        return send(echoRequest(m_identifier, sequence), peer.address());
    }

    // Waits until `count` datagrams have arrived in all.
    bool awaitArrivals(std::size_t count, double seconds = 2)
    {
        return runMainLoopUntil([&] { return m_arrivals->size() >= count; }, seconds);
    }

    const std::vector<Arrival>& arrivals() const { return *m_arrivals; }
    platform::IcmpSocket& socket() { return *m_socket; }
    std::uint16_t identifier() const { return m_identifier; }

private:
    const std::uint16_t m_identifier;
    std::shared_ptr<std::vector<Arrival>> m_arrivals = std::make_shared<std::vector<Arrival>>();
    std::shared_ptr<platform::IcmpSocket> m_socket;
};

} // namespace kelo::test
