// Sondar: the ICMP echo pinger. It measures how long one IPv4 destination takes to answer.
//
// Threads
// - The client constructs it, sets `observer`, `delegate` and `targetCount`, and calls
//   `beginCycle`, `endCycle` or `shutDown` from its own thread.
// - Socket set-up, writes and delayed requests run on the private serial queue `_serial`;
//   replies and timeouts on the main thread (the main run loop must run); results reach
//   the client on `currentQueue`, synchronously: the delivering path waits. So
//   `currentQueue` must not be the main queue nor wait for it, and the observer and
//   delegate must not wait for the main thread or for `_serial`.
// - `_sequenceIndex`, `_isPinging`, `_timeoutTimer` and `_killswitch`, and the request's
//   `sequenceStart` and `erroredIndices`, are touched only inside synchronous blocks on
//   `_serial_property`.
//
// Durations: a reply's is its round trip as the network made it, from the socket's write of
// the request to the kernel's receive time of the reply, however late the main thread reads
// it. Where the kernel gave no usable time (none, or one not after the write: a wall clock
// stepped meanwhile) the reply is timed when it is handled; where the socket's latest write is
// not this request's, from the request's start. A failure's duration runs from the request's
// start to when it is reported.
//
// Lifetime: reference counted. The armed timeout timer and work queued on `_serial` hold
// the pinger; the socket holds it only weakly. A client may drop its reference after
// `beginCycle`: the pinger lives until its last pending work is done.
#pragma once

#include "ping/EchoPacket.h"
#include "ping/PingConfiguration.h"
#include "ping/PingError.h"
#include "ping/PingResponse.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/IcmpSocket.h"
#include "platform/net/SocketAddress.h"
#include "platform/clock/TimeStamp.h"
#include "platform/random/Random.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelo::platform {
class Timer;
}

namespace kelo::ping {

class Sondar;

// The socket's context: what a datagram callback needs to find its pinger.
struct SocketInfo {
    std::weak_ptr<Sondar> pinger;
    std::uint16_t identifier;
};

class Sondar : public std::enable_shared_from_this<Sondar> {
public:
    struct Destination {
        std::string host;
        platform::SocketAddressRecord ipv4Address; // where every request goes
        std::string dottedAddress() const; // the address as text, for responses
    };

    // `openSocket` opens each echo socket the pinger uses (platform::PingSocket::create in the
    // program, wired at start-up; a scripted socket in unit tests).
    using Created = std::expected<std::shared_ptr<Sondar>, PingError>;
    [[nodiscard]] static Created create(Destination, PingConfiguration, std::shared_ptr<platform::DispatchQueue> currentQueue,
        platform::IcmpSocketFactory openSocket);
    // Resolves the host name first, blocking the calling thread.
    [[nodiscard]] static Created createWithHost(const std::string& host, PingConfiguration, std::shared_ptr<platform::DispatchQueue>,
        platform::IcmpSocketFactory);
    // Dotted text, not validated: anything else becomes 255.255.255.255, as inet_addr has it.
    [[nodiscard]] static Created createWithIPv4Address(const std::string& address, PingConfiguration, std::shared_ptr<platform::DispatchQueue>,
        platform::IcmpSocketFactory);
    [[nodiscard]] static std::expected<platform::SocketAddressRecord, PingError> resolveIPv4(const std::string& host);
    virtual ~Sondar();

    // Set by the client before `beginCycle`.
    std::function<void(const PingResponse&)> observer;
    std::shared_ptr<PingDelegate> delegate;
    std::optional<std::int64_t> targetCount;

    const Destination destination;
    const PingConfiguration configuration;
    std::uint16_t identifier() const { return m_identifier; }
    const platform::Uuid fingerprint;
    const std::shared_ptr<platform::DispatchQueue> currentQueue;

    std::int64_t sequenceIndex() const;
    std::vector<std::int64_t> erroredIndices() const;
    std::optional<platform::TimeStamp> sequenceStart() const;
    bool isPinging() const;
    bool hasSocket() const;

    // The cycle. `beginCycle` (re)opens the socket when there is none and sends the first
    // request; `endCycle` stops it and keeps the socket; `shutDown` stops it and closes the
    // socket. With `rewind` the index goes back to 0 and the failures are forgotten.
    [[nodiscard]] std::optional<PingError> beginCycle();
    void endCycle(bool rewind);
    void shutDown(bool rewind);

    // The cycle's steps, in the order a request goes through them.
    void sendRequest();
    void transmitRequest();
    void timeout();
    void deliverResult(const PingResponse&);
    void advanceSequenceIndex();
    bool shouldSendNext();
    void scheduleNext();

    // Reception, on the main thread.
    static void socketCallback(const std::shared_ptr<SocketInfo>&, const platform::IcmpSocket::Received&);
    void handleReply(const platform::IcmpSocket::Received&);

    [[nodiscard]] std::expected<std::vector<std::uint8_t>, PingError> buildEchoRequest(std::uint16_t identifier, std::uint16_t sequenceNumber) const;
    [[nodiscard]] std::expected<bool, PingError> validateReply(std::span<const std::uint8_t> datagram) const;

    // For the index's guarded accessors (tests set it to check the wrap-around).
    void setSequenceIndex(std::int64_t);

protected:
    Sondar(Destination, PingConfiguration, std::shared_ptr<platform::DispatchQueue>, platform::IcmpSocketFactory);

private:
    [[nodiscard]] std::optional<PingError> openSocket();
    void closeSocket();
    PingResponse response(std::optional<std::chrono::duration<double>>, std::optional<PingError>,
        std::optional<std::int64_t> byteCount = {}, std::optional<IPHeader> = {}) const;
    [[nodiscard]] std::optional<std::chrono::duration<double>> elapsed() const;
    [[nodiscard]] std::optional<std::chrono::duration<double>> roundTrip(const platform::IcmpSocket::Received&) const;
    PingResponse recordFailure(PingError);

    std::atomic<std::uint16_t> m_identifier; // drawn again when the socket finds it taken
    const platform::IcmpSocketFactory m_openSocket;

    // Guarded by `_serial_property`:
    std::shared_ptr<platform::IcmpSocket> m_socket;
    std::shared_ptr<SocketInfo> m_socketInfo;
    std::int64_t _sequenceIndex = 0;
    bool _isPinging = false;
    std::shared_ptr<platform::Timer> _timeoutTimer;
    bool _killswitch = false;
    std::optional<platform::TimeStamp> m_sequenceStart;
    std::vector<std::int64_t> m_erroredIndices;

    const std::shared_ptr<platform::SerialQueue> _serial;
    const std::shared_ptr<platform::SerialQueue> _serial_property;
};

} // namespace kelo::ping
