/*
 * Talks to the VPN daemon over its Unix socket: it connects, checks who is at the other end, then
 * sends packets and reads the answers. The socket is non-blocking, and send() and readFully() wait
 * in poll against the session's deadline, so successive calls draw on the same time; nextEvent()
 * sets a new deadline once something has arrived. The request and event methods are built on
 * send() and receive() and differ in which packet types they accept, skip or treat as an error.
 * Packets carry no request id, so answers are matched by order and one exchange must finish before
 * the next begins.
 */
#include "platform/vpn/Describe.h"

#include "platform/error/Try.h"
#include "platform/vpn/charon/ViciSession.h"

#include "platform/vpn/VPNConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kelo::platform {
namespace {

constexpr std::chrono::milliseconds connectRetryInterval { 10 };

std::string errnoText(int error)
{
    return std::strerror(error);
}

} // namespace

// Takes ownership of `fd`. m_budget is the time left at this moment, which readFully() names in
// its timeout message.
ViciSession::ViciSession(int fd, std::string socketPath, Clock::time_point deadline)
    : m_fd(fd)
    , m_socketPath(std::move(socketPath))
    , m_deadline(deadline)
    , m_budget(deadline - Clock::now())
{
}

// -1 marks a session without a socket, so the destructor of the moved-from one closes nothing and
// the descriptor keeps a single owner.
ViciSession::ViciSession(ViciSession&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_socketPath(std::move(other.m_socketPath))
    , m_deadline(other.m_deadline)
    , m_budget(other.m_budget)
{
}

ViciSession& ViciSession::operator=(ViciSession&& other) noexcept
{
    // Without this check, assigning a session to itself would close the descriptor it goes on
    // using.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_socketPath = std::move(other.m_socketPath);
        m_deadline = other.m_deadline;
        m_budget = other.m_budget;
    }
    return *this;
}

ViciSession::~ViciSession()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// `what` completes a sentence that begins with the service and its path, so callers pass a
// predicate such as "is not running".
VPNError ViciSession::failure(std::string what, VPNFailureReason reason) const
{
    return { VPNErrorCode::ConnectionFailed, describe("The VPN service at ", m_socketPath, " ", what), reason };
}

std::expected<ViciSession, VPNError> ViciSession::open(const ViciSocketLocation& location)
{
    auto path = KELO_TRY(location.path());
    return open(path, Clock::now() + vpnServiceDeadline);
}

std::expected<ViciSession, VPNError> ViciSession::open(const std::string& socketPath, Clock::time_point deadline)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path of exactly this size is refused too, because one byte must remain for the terminating
    // zero that the zero-filled address supplies.
    if (socketPath.size() >= sizeof(address.sun_path))
        return std::unexpected(VPNError { VPNErrorCode::ConnectionFailed,
            describe("The VPN service's socket path ", socketPath, " is longer than a socket path may be") });
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    // Non-blocking, so that waiting happens in poll with a time limit; close-on-exec, so that
    // programs started from this process do not inherit the connection.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(VPNError { VPNErrorCode::ConnectionFailed,
            describe("No socket for the VPN service could be made (", errnoText(errno), ")") });
    // From here on the session owns `fd`, so each failing return below closes it.
    ViciSession session(fd, socketPath, deadline);
    // A full backlog leaves no connection pending (the socket even polls writable while still
    // unconnected): ask again until the daemon takes us or the deadline passes.
    int error = 0;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            // The check comes before the session is handed out, so no request can go to a daemon
            // run by some other user.
            KELO_TRY(session.checkPeer());
            return session;
        }
        // Saved at once, since later calls may change errno and the switch after the loop still
        // needs it.
        error = errno;
        // The deadline is looked at after the attempt, so connect is tried at least once even when
        // the time has already run out.
        if (error != EAGAIN || Clock::now() >= deadline)
            break;
        // The pause shrinks near the end: with 4 ms left it asks for 4 rather than 10, and one
        // more attempt follows.
        std::this_thread::sleep_for(std::min<Clock::duration>(connectRetryInterval, deadline - Clock::now()));
    }
    switch (error) {
    // Either no socket file exists, or there is one with nobody listening behind it. Both mean
    // that the service is not running.
    case ENOENT:
    case ECONNREFUSED:
        return std::unexpected(session.failure(describe("is not running (", errnoText(error), ")"), VPNFailureReason::ServiceNotRunning));
    case EACCES:
    case EPERM:
        return std::unexpected(session.failure(describe("may not be opened by this user (", errnoText(error), ")"), VPNFailureReason::NotAuthorized));
    case EAGAIN:
        return std::unexpected(session.failure("did not take the connection in time", VPNFailureReason::ServiceNotAnswering));
    default:
        return std::unexpected(session.failure(describe("cannot be reached (", errnoText(error), ")")));
    }
}

std::expected<void, VPNError> ViciSession::send(ViciPacketType type, std::string_view name, const ViciSection& message)
{
    auto bytes = encodePacket(type, name, message);
    if (!bytes)
        return std::unexpected(failure(describe("cannot be sent the command ", name, ": ", bytes.error())));
    std::size_t sent = 0;
    // Failures in the loop are stored here and leave by break, not by return, so that the wipe
    // after the loop is reached.
    std::expected<void, VPNError> result;
    while (sent < bytes->size()) {
        // The call may take just part of the bytes, and `sent` marks where to go on. MSG_NOSIGNAL
        // turns a closed connection into an error here; otherwise SIGPIPE could end the process.
        const ssize_t written = ::send(m_fd, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
        if (written >= 0) {
            sent += std::size_t(written);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            result = std::unexpected(failure(describe("closed the connection (", errnoText(errno), ")")));
            break;
        }
        pollfd poller { m_fd, POLLOUT, 0 };
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired. A poll
        // interrupted by a signal returns -1, and the loop tries again with the time worked out
        // anew.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0 || ::poll(&poller, 1, int(left)) == 0) {
            result = std::unexpected(failure("did not take the request in time", VPNFailureReason::ServiceNotAnswering));
            break;
        }
    }
    // Requests may carry secrets: they do not outlive the call.
    ::explicit_bzero(bytes->data(), bytes->size());
    return result;
}

// Succeeds with exactly `size` bytes in the buffer; a size of 0 succeeds without touching the
// socket. On failure the buffer may be partly filled.
std::expected<void, VPNError> ViciSession::readFully(char* buffer, std::size_t size)
{
    std::size_t received = 0;
    while (received < size) {
        const ssize_t count = ::recv(m_fd, buffer + received, size - received, 0);
        if (count > 0) {
            received += std::size_t(count);
            continue;
        }
        if (count == 0)
            return std::unexpected(failure("closed the connection in the middle of an answer"));
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return std::unexpected(failure(describe("broke the connection (", errnoText(errno), ")")));
        pollfd poller { m_fd, POLLIN, 0 };
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        // The message names the session's whole budget, not the wait of this call. Rounding up
        // hides the moment lost in setting up: 4,999.7 ms reads as 5000.
        if (left <= 0 || ::poll(&poller, 1, int(left)) == 0)
            return std::unexpected(failure(describe("did not answer within ", std::chrono::ceil<std::chrono::milliseconds>(m_budget).count(), " ms"),
                VPNFailureReason::ServiceNotAnswering));
    }
    return {};
}

std::expected<ViciPacket, VPNError> ViciSession::receive()
{
    // Unsigned, because a signed byte of 0x80 or more would be sign-extended and spoil the length
    // below. Bytes 0, 0, 1, 44 give 300.
    unsigned char prefix[4];
    KELO_TRY(readFully(reinterpret_cast<char*>(prefix), sizeof(prefix)));
    const std::size_t length = std::size_t(prefix[0]) << 24 | std::size_t(prefix[1]) << 16 | std::size_t(prefix[2]) << 8 | prefix[3];
    // Checked before the buffer is made, since a four-byte length could otherwise ask for almost 4
    // GiB.
    if (length > viciPacketLimit)
        return std::unexpected(failure(describe("sent a packet of ", length, " bytes, more than the ", viciPacketLimit, " allowed")));
    std::string body(length, '\0');
    KELO_TRY(readFully(body.data(), length));
    auto packet = decodePacket(body);
    if (!packet)
        return std::unexpected(failure(describe("sent a malformed packet: ", packet.error())));
    return std::move(*packet);
}

// Without `checkSuccess` the response is returned whatever it says. With it, anything but a
// "success" of "yes" is an error, a missing key included, and carries the daemon's "errmsg" if
// there is one.
std::expected<ViciSection, VPNError> ViciSession::request(std::string_view command, const ViciSection& message, bool checkSuccess)
{
    KELO_TRY(send(ViciPacketType::CommandRequest, command, message));
    for (;;) {
        auto packet = KELO_TRY(receive());
        switch (packet.type) {
        case ViciPacketType::CommandResponse: {
            if (!checkSuccess)
                return std::move(packet.message);
            const auto* success = packet.message.value("success");
            if (success && *success == "yes")
                return std::move(packet.message);
            const auto* reason = packet.message.value("errmsg");
            return std::unexpected(failure(describe("refused ", command, ": ", reason ? *reason : "no reason given")));
        }
        case ViciPacketType::CommandUnknown:
            return std::unexpected(failure(describe("does not know the command ", command)));
        case ViciPacketType::Event:
            continue; // of a streamed command: the caller registered for it
        default:
            return std::unexpected(failure(describe("answered ", command, " with a packet of type ", int(packet.type))));
        }
    }
}

// Both the owner of the socket file and the user running the process behind it must be root or
// this user. The file's owner alone would not tell who is listening.
std::expected<void, VPNError> ViciSession::checkPeer() const
{
    const uid_t us = ::getuid();
    struct stat socketFile {};
    if (::stat(m_socketPath.c_str(), &socketFile) != 0)
        return std::unexpected(failure(describe("cannot be looked at (", errnoText(errno), ")")));
    // These credentials are filled in by the kernel, not sent by the peer.
    ucred peer {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::unexpected(failure(describe("cannot tell who runs it (", errnoText(errno), ")")));
    for (const auto& [what, owner] : { std::pair { "socket belongs to", socketFile.st_uid }, { "is run by", peer.uid } }) {
        if (owner != 0 && owner != us)
            return std::unexpected(failure(describe(what, " user ", owner, ", neither root nor this user: nothing is sent to it"),
                VPNFailureReason::ServiceNotTrusted));
    }
    return {};
}

// Registering and unregistering are the same exchange: send the event's name, then wait for the
// confirmation. Events that arrive in between are dropped, not kept for nextEvent().
std::expected<void, VPNError> ViciSession::registration(ViciPacketType type, std::string_view event)
{
    KELO_TRY(send(type, event));
    for (;;) {
        auto answer = KELO_TRY(receive());
        if (answer.type == ViciPacketType::Event)
            continue; // of an earlier registration, overtaken by this one
        if (answer.type != ViciPacketType::EventConfirm)
            return std::unexpected(failure(describe("does not offer the event ", event)));
        return {};
    }
}

std::expected<void, VPNError> ViciSession::subscribe(std::string_view event)
{
    return registration(ViciPacketType::EventRegister, event);
}

// Waits for one event until `until` passes or `wake` becomes readable. Both of these give nullopt,
// so the caller has to find out which it was. A negative `wake` means there is none.
std::expected<std::optional<ViciPacket>, VPNError> ViciSession::nextEvent(Clock::time_point until, int wake)
{
    for (;;) {
        pollfd pollers[] = { { m_fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        // Waiting in slices of at most a minute keeps the count within poll's int: 150 seconds
        // become 60, 60 and 30, as the loop works out the rest each time.
        const int ready = ::poll(pollers, wake >= 0 ? 2 : 1, int(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno != EINTR)
            return std::unexpected(failure(describe("cannot be waited for (", errnoText(errno), ")")));
        // Covers a slice that ran out and a signal; the top of the loop decides whether `until`
        // has been reached.
        if (ready <= 0)
            continue;
        // `wake` goes first: an event that is ready as well stays in the socket for the next call.
        // Without a `wake` this entry is not polled and its revents stays 0.
        if (pollers[1].revents)
            return std::nullopt;
        // The wait may have outlasted the session's deadline, and receive() would then give up as
        // soon as a byte was late. The new deadline covers reading this one packet.
        setDeadline(Clock::now() + vpnServiceDeadline);
        auto packet = KELO_TRY(receive());
        if (packet.type == ViciPacketType::Event)
            return std::optional(std::move(packet));
        return std::unexpected(failure(describe("sent a packet of type ", int(packet.type), " where only events were asked for")));
    }
}

std::expected<std::vector<ViciSection>, VPNError> ViciSession::streamedRequest(
    std::string_view command, std::string_view event, const ViciSection& message)
{
    // Registration must come before the command, because the answers are streamed as events and
    // reach only a client that has registered for them.
    KELO_TRY(registration(ViciPacketType::EventRegister, event));
    KELO_TRY(send(ViciPacketType::CommandRequest, command, message));
    std::vector<ViciSection> events;
    for (;;) {
        auto packet = KELO_TRY(receive());
        if (packet.type == ViciPacketType::Event && packet.name == event) {
            // Bounds the memory one command can use: exactly `streamedEventLimit` answers are
            // accepted, and the next one fails the request.
            if (events.size() == streamedEventLimit)
                return std::unexpected(failure(describe("streamed more than ", streamedEventLimit, " answers to ", command)));
            events.push_back(std::move(packet.message));
            continue;
        }
        // The response follows the last streamed event, so it ends the list.
        if (packet.type == ViciPacketType::CommandResponse)
            break;
        if (packet.type == ViciPacketType::CommandUnknown)
            return std::unexpected(failure(describe("does not know the command ", command)));
        return std::unexpected(failure(describe("answered ", command, " with a packet of type ", int(packet.type))));
    }
    // Events of this name still on their way are skipped while waiting for the confirmation, so
    // they cannot turn up among the answers to the next command.
    KELO_TRY(registration(ViciPacketType::EventUnregister, event));
    return events;
}

} // namespace kelo::platform
