// Sondar: construction, the socket, and the state it guards.
#include "ping/Sondar.h"

#include "platform/error/Try.h"

#include "platform/net/HostResolver.h"
#include "platform/runloop/Timer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <system_error>

namespace kelo::ping {

namespace {

// Uniform over 0 to 65534: x is never 0, and (x * 65535) >> 16 is x - 1.
std::uint16_t drawIdentifier()
{
    for (;;) {
        std::uint64_t x = platform::randomBits() & 0xFFFF;
        if (x != 0)
            return static_cast<std::uint16_t>((x * 65535) >> 16);
    }
}

// One the socket can carry: 0 would let the kernel choose another, so it is drawn again.
std::uint16_t drawBindableIdentifier()
{
    std::uint16_t identifier = drawIdentifier();
    while (identifier == 0)
        identifier = drawIdentifier();
    return identifier;
}

// How many identifiers a socket tries before giving up when each one is taken.
constexpr int identifierAttempts = 64;

} // namespace

std::string Sondar::Destination::dottedAddress() const
{
    auto address = platform::ipv4AddressOf(ipv4Address);
    if (!address)
        return {};
    in_addr in {};
    std::memcpy(&in.s_addr, address->data(), 4);
    return inet_ntoa(in);
}

Sondar::Sondar(Destination destination, PingConfiguration configuration, std::shared_ptr<platform::DispatchQueue> queue,
    platform::IcmpSocketFactory openSocket)
    : destination(std::move(destination))
    , configuration(configuration)
    , fingerprint(platform::Uuid::random())
    , currentQueue(std::move(queue))
    , m_identifier(drawIdentifier())
    , m_openSocket(std::move(openSocket))
    , _serial(platform::SerialQueue::create("Sondar internal"))
    , _serial_property(platform::SerialQueue::create("Sondar internal property"))
{
}

Sondar::~Sondar()
{
    closeSocket();
}

Sondar::Created Sondar::create(Destination destination, PingConfiguration configuration, std::shared_ptr<platform::DispatchQueue> queue,
    platform::IcmpSocketFactory openSocket)
{
    std::shared_ptr<Sondar> pinger(new Sondar(std::move(destination), configuration, std::move(queue), std::move(openSocket)));
    std::optional<PingError> error;
    pinger->_serial->sync([&] { error = pinger->openSocket(); });
    if (error)
        return std::unexpected(*error); // the half-built pinger goes, closing what it opened
    return pinger;
}

Sondar::Created Sondar::createWithHost(const std::string& host, PingConfiguration configuration, std::shared_ptr<platform::DispatchQueue> queue,
    platform::IcmpSocketFactory openSocket)
{
    auto address = KELO_TRY(resolveIPv4(host));
    return create({ host, std::move(address) }, configuration, std::move(queue), std::move(openSocket));
}

Sondar::Created Sondar::createWithIPv4Address(const std::string& address, PingConfiguration configuration,
    std::shared_ptr<platform::DispatchQueue> queue, platform::IcmpSocketFactory openSocket)
{
    in_addr_t parsed = inet_addr(address.c_str());
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &parsed, 4);
    return create({ address, platform::ipv4AddressRecord(bytes) }, configuration, std::move(queue), std::move(openSocket));
}

std::expected<platform::SocketAddressRecord, PingError> Sondar::resolveIPv4(const std::string& host)
{
    auto records = platform::resolveHostAddresses(host);
    if (!records) {
        return std::unexpected(records.error().domain == platform::StreamError::NetDB ? PingError::Case::addressLookupError
                                                                                       : PingError::Case::unknownHostError);
    }
    for (auto& record : *records) {
        if (record.size() >= 16 && record[1] == platform::addressFamilyIPv4)
            return std::move(record);
    }
    return std::unexpected(PingError::Case::hostNotFound);
}

// On `_serial`. A socket whose set-up fails is closed at once, so that a later
// `beginCycle` opens a working one instead of using it.
std::optional<PingError> Sondar::openSocket()
{
    auto info = std::make_shared<SocketInfo>(SocketInfo { weak_from_this(), m_identifier });
    // The socket holds the context for as long as it can call back, so a callback running
    // while another thread closes the socket still has it; the pinger it holds only weakly.
    auto socket = m_openSocket([info](const platform::IcmpSocket::Received& received) { socketCallback(info, received); });
    if (!socket)
        return PingError::Case::socketNil;

    // The echo identifier is the socket's own on this platform, and no two live sockets
    // may share one: when ours is taken, draw another.
    if (m_identifier == 0)
        m_identifier = drawBindableIdentifier();
    auto bound = (*socket)->bindIdentifier(m_identifier);
    for (int attempt = 1; !bound && bound.error() == std::errc::address_in_use && attempt < identifierAttempts; ++attempt) {
        m_identifier = drawBindableIdentifier();
        bound = (*socket)->bindIdentifier(m_identifier);
    }
    if (!bound)
        return PingError::socketOptionsSetError(-1);
    info->identifier = m_identifier;

    if (configuration.timeToLive) {
        int timeToLive = static_cast<int>(*configuration.timeToLive);
        int result = setsockopt((*socket)->native(), IPPROTO_IP, IP_TTL, &timeToLive, sizeof timeToLive);
        if (result != 0 || timeToLive != *configuration.timeToLive)
            return PingError::socketOptionsSetError(result != 0 ? result : -1);
    }
    // Writes never raise SIGPIPE here: the socket sends with MSG_NOSIGNAL.

    (*socket)->addToMainRunLoop();
    _serial_property->sync([&] {
        m_socket = std::move(*socket);
        m_socketInfo = std::move(info);
    });
    return std::nullopt;
}

// Any thread.
void Sondar::closeSocket()
{
    std::shared_ptr<platform::IcmpSocket> socket;
    std::shared_ptr<SocketInfo> info;
    _serial_property->sync([&] {
        socket = std::move(m_socket);
        info = std::move(m_socketInfo);
    });
    if (socket)
        socket->invalidate();
    info.reset();
    auto timer = _serial_property->sync([&] { return _timeoutTimer; });
    if (timer)
        timer->invalidate();
    _serial_property->sync([&] { _timeoutTimer.reset(); });
}

std::int64_t Sondar::sequenceIndex() const
{
    return _serial_property->sync([&] { return _sequenceIndex; });
}

void Sondar::setSequenceIndex(std::int64_t index)
{
    _serial_property->sync([&] { _sequenceIndex = index; });
}

std::vector<std::int64_t> Sondar::erroredIndices() const
{
    return _serial_property->sync([&] { return m_erroredIndices; });
}

std::optional<platform::TimeStamp> Sondar::sequenceStart() const
{
    return _serial_property->sync([&] { return m_sequenceStart; });
}

bool Sondar::isPinging() const
{
    return _serial_property->sync([&] { return _isPinging; });
}

bool Sondar::hasSocket() const
{
    return _serial_property->sync([&] { return m_socket != nullptr; });
}

std::expected<std::vector<std::uint8_t>, PingError> Sondar::buildEchoRequest(std::uint16_t identifier, std::uint16_t sequenceNumber) const
{
    return ping::buildEchoRequest(identifier, sequenceNumber, fingerprint, configuration.payloadSize);
}

std::expected<bool, PingError> Sondar::validateReply(std::span<const std::uint8_t> datagram) const
{
    auto errored = erroredIndices();
    return ping::validateReply(datagram, { m_identifier, fingerprint, [this] { return sequenceIndex(); }, errored });
}

} // namespace kelo::ping
