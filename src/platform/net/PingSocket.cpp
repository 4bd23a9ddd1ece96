#include "platform/net/PingSocket.h"

#include "platform/net/KernelReceiveTime.h"
#include "platform/net/ReceivedIPv4Header.h"
#include "platform/runloop/FileDescriptorSource.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::platform {

namespace {

constexpr std::size_t largestIcmpMessage = 65535 - ipv4HeaderSize;

// A reply burst waits in the receive buffer until the main loop comes round; the default
// buffer kept only about a quarter of a 1000-reply burst. The kernel doubles the value and
// caps it at net.core.rmem_max.
constexpr int receiveBufferSize = 1 << 20;

// The ancillary data that comes with a datagram: TTL, TOS, our address, the IP options, the
// receive time stamp.
constexpr std::size_t controlSize = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(std::uint8_t))
    + CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(ipv4OptionsMaximum) + CMSG_SPACE(sizeof(timespec));

[[nodiscard]] std::error_code systemError(int error)
{
    return std::error_code(error, std::system_category());
}

// No error when the option was set.
[[nodiscard]] std::error_code setOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? std::error_code() : systemError(errno);
}

// The Linux address of a BSD-layout record: family from byte 1, port from bytes 2–3,
// address from bytes 4–7 (as the kernel checks the family, an IPv6 record fails to send).
[[nodiscard]] std::optional<sockaddr_in> linuxAddressOf(const SocketAddressRecord& record)
{
    if (record.size() < 8)
        return std::nullopt;
    sockaddr_in address {};
    address.sin_family = record[1];
    std::memcpy(&address.sin_port, &record[2], sizeof address.sin_port);
    std::memcpy(&address.sin_addr, &record[4], sizeof address.sin_addr);
    return address;
}

} // namespace

std::expected<std::shared_ptr<IcmpSocket>, std::error_code> PingSocket::create(DataCallback callback)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return std::unexpected(systemError(errno));
    const std::array<std::array<int, 3>, 6> options { {
        { SOL_SOCKET, SO_REUSEADDR, 0 },
        { SOL_IP, IP_RECVTTL, 1 },
        { SOL_IP, IP_RECVTOS, 1 },
        { SOL_IP, IP_PKTINFO, 1 },
        { SOL_IP, IP_RECVOPTS, 1 },
        { SOL_IP, IP_RECVERR, 1 },
    } };
    for (auto [level, name, value] : options) {
        if (const auto error = setOption(fd, level, name, value)) {
            ::close(fd);
            return std::unexpected(error);
        }
    }
    // Dropped on purpose: a smaller buffer still works.
    static_cast<void>(setOption(fd, SOL_SOCKET, SO_RCVBUF, receiveBufferSize));
    // Now, not at the first read: the kernel switches its stamping on some time after the
    // first socket asks. Dropped on purpose: without stamps the datagrams come without a
    // receive time, nothing else.
    static_cast<void>(setOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1));
    return std::shared_ptr<PingSocket>(new PingSocket(fd, std::move(callback)));
}

PingSocket::PingSocket(int fd, DataCallback callback)
    : m_fd(fd)
    , m_callback(std::make_shared<const DataCallback>(std::move(callback)))
{
}

PingSocket::~PingSocket()
{
    invalidate();
}

std::expected<void, std::error_code> PingSocket::bindIdentifier(std::uint16_t identifier)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(identifier);
    // Port 0 asks the kernel to choose: the identifier on the wire would not be the one asked.
    if (identifier == 0)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(systemError(errno));
    sockaddr_in bound {};
    socklen_t size = sizeof bound;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        return std::unexpected(systemError(errno));
    if (bound.sin_port != address.sin_port)
        return std::unexpected(std::make_error_code(std::errc::address_not_available));
    return {};
}

void PingSocket::addToMainRunLoop()
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0 || m_source)
        return;
    m_source = FileDescriptorSource::create(m_fd, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->readAvailable();
    });
}

std::expected<void, std::error_code> PingSocket::send(
    std::span<const std::uint8_t> packet, const SocketAddressRecord& to, std::chrono::duration<double> timeout)
{
    const auto destination = linuxAddressOf(to);
    if (!destination)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::max(timeout, timeout.zero()));
    bool clearedPendingError = false; // by a failed send
    for (;;) {
        int fd, error;
        {
            std::lock_guard lock(m_mutex);
            fd = m_fd;
            if (fd < 0)
                return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
            const auto writing = TimeStamp::now();
            if (::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&*destination), sizeof *destination) >= 0) {
                m_lastWrite = writing;
                return {};
            }
            error = errno;
            // An ICMP error for an earlier request leaves the socket an error pending, which
            // fails the next send with it (and is cleared by that); such errors are dropped
            // (see discardQueuedErrors), so a failed send is tried once more.
            if (!clearedPendingError && error != EINTR && error != EAGAIN && error != EWOULDBLOCK) {
                clearedPendingError = true;
                continue;
            }
        }
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return std::unexpected(systemError(error));
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        // Waits without the lock, so that `invalidate` need not wait for it; a descriptor
        // closed meanwhile is caught when the loop comes round.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait { seconds.count(), std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count() };
        pollfd writable { fd, POLLOUT, 0 };
        ::ppoll(&writable, 1, &wait, nullptr);
    }
}

void PingSocket::readAvailable()
{
    // One datagram at a time lands behind room for the longest IPv4 header, which is then
    // written in front of it. On the stack, so a callback that runs a nested loop is safe.
    std::array<std::uint8_t, largestIPv4Header + largestIcmpMessage> buffer;
    std::uint8_t* const message = buffer.data() + largestIPv4Header;

    for (;;) {
        sockaddr_in sender {};
        iovec vector { message, largestIcmpMessage };
        alignas(cmsghdr) std::array<std::uint8_t, controlSize> control;
        msghdr header {};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control.data();
        header.msg_controllen = control.size();

        std::shared_ptr<const DataCallback> callback;
        std::optional<TimeStamp> lastWrite;
        ssize_t size;
        int error = 0;
        // Before the read: a stamp the kernel makes while reading is then not earlier.
        const auto beforeRead = ClockReading::now();
        {
            std::lock_guard lock(m_mutex);
            if (m_fd < 0)
                return;
            size = ::recvmsg(m_fd, &header, MSG_DONTWAIT);
            error = errno;
            callback = m_callback;
            lastWrite = m_lastWrite; // a write whose reply this is came before, under the lock
        }
        if (size < 0) {
            if (error == EINTR)
                continue;
            // Another error is the pending one of an ICMP error that came meanwhile; the run
            // loop calls again while datagrams are left.
            if (error != EAGAIN && error != EWOULDBLOCK)
                discardQueuedErrors();
            return;
        }
        (*callback)({ withIPv4Header(message, std::size_t(size), sender, receivedHeaderOf(header)),
            kernelReceiveTime(header, beforeRead), lastWrite });
        // One datagram a turn: the run loop calls again while more wait, and a socket with
        // one reply (the usual case) costs no read that finds nothing.
        return;
    }
}

// ICMP errors (IP_RECVERR) wait on the socket's error queue, which keeps the descriptor
// reported readable until they are read; reading the queue empty also clears the error
// they leave pending.
void PingSocket::discardQueuedErrors()
{
    for (;;) {
        std::array<std::uint8_t, 512> discarded;
        iovec vector { discarded.data(), discarded.size() };
        msghdr header {};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        std::lock_guard lock(m_mutex);
        if (m_fd < 0 || ::recvmsg(m_fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
    }
}

void PingSocket::invalidate()
{
    std::shared_ptr<FileDescriptorSource> source;
    std::shared_ptr<const DataCallback> callback;
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_fd.exchange(-1);
        if (fd < 0)
            return;
        source = std::move(m_source);
        callback = std::move(m_callback);
    }
    if (source)
        source->invalidate();
    ::close(fd);
}

bool PingSocket::isValid() const
{
    return m_fd >= 0;
}

} // namespace kelo::platform
