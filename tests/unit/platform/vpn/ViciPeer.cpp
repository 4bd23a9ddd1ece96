/*
 * Plays the server's end of a unix socket: a background thread takes connections one at a time,
 * reads length-prefixed packets from them and writes back scripted bytes. The constructor binds
 * and listens before it starts the thread, so a client can connect as soon as the object exists.
 * The thread and `received` both append to `m_received` without a lock; joining the thread first
 * is what keeps them apart. The free functions do the socket work and are used by tests without a
 * peer too.
 */
#include "ViciPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

using namespace kelo::platform;

namespace {

// Bounds each single wait for data or a connection, not a whole packet or conversation.
constexpr int patienceMilliseconds = 5000;

bool readable(int fd)
{
    // poll also answers 1 when the other end has hung up; the recv that follows then returns 0.
    pollfd poller { fd, POLLIN, 0 };
    return ::poll(&poller, 1, patienceMilliseconds) == 1;
}

bool readFully(int fd, char* buffer, std::size_t size)
{
    std::size_t received = 0;
    while (received < size) {
        if (!readable(fd))
            return false;
        const ssize_t count = ::recv(fd, buffer + received, size - received, 0);
        if (count <= 0)
            return false;
        received += std::size_t(count);
    }
    return true;
}

} // namespace

int boundUnixSocket(const std::filesystem::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw std::system_error(errno, std::generic_category(), "bind " + path.string());
    return fd;
}

int acceptConnection(int listener)
{
    return readable(listener) ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

std::optional<ViciPacket> readPacket(int fd)
{
    unsigned char prefix[4];
    if (!readFully(fd, reinterpret_cast<char*>(prefix), sizeof(prefix)))
        return std::nullopt;
    // Big-endian: 00 00 00 21 gives 33. Widening to size_t before the shift keeps a first byte of
    // 0x80 or more out of the sign bit of an int.
    const auto length = std::size_t { prefix[0] } << 24 | std::size_t { prefix[1] } << 16 | std::size_t { prefix[2] } << 8 | prefix[3];
    std::string body(length, '\0');
    if (!readFully(fd, body.data(), body.size()))
        return std::nullopt;
    auto packet = decodePacket(body);
    if (!packet)
        return std::nullopt;
    return std::move(*packet);
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error instead of a SIGPIPE that would end the test program.
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0)
            return false;
        sent += std::size_t(count);
    }
    return true;
}

std::string encoded(const ViciPacket& packet)
{
    return encodePacket(packet).value();
}

ViciPeer::ViciPeer(const std::filesystem::path& socket, Script script)
    : ViciPeer(socket, std::vector { std::move(script) })
{
}

ViciPeer::ViciPeer(const std::filesystem::path& socket, std::vector<Script> conversations)
    : m_listener(boundUnixSocket(socket))
{
    if (::listen(m_listener, 4) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    m_thread = std::thread([this, conversations = std::move(conversations)] { converse(conversations); });
}

ViciPeer::~ViciPeer()
{
    // The thread still uses the listener, so it has to end before the descriptor is closed.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

const std::vector<ViciPacket>& ViciPeer::received()
{
    if (m_thread.joinable())
        m_thread.join();
    // The timeout of 0 picks up only connections already waiting in the listener's queue. A later
    // call may append more and so invalidate references into the vector.
    pollfd poller { m_listener, POLLIN, 0 };
    while (::poll(&poller, 1, 0) == 1) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            break;
        record(connection);
        ::close(connection);
    }
    return m_received;
}

void ViciPeer::converse(const std::vector<Script>& conversations)
{
    for (std::size_t index = 0; index < conversations.size(); ++index) {
        const int connection = acceptConnection(m_listener);
        if (connection < 0) {
            ADD_FAILURE() << "the client never came for conversation " << index + 1 << " of " << conversations.size();
            break;
        }
        converse(connection, conversations[index]);
        ::close(connection);
    }
}

void ViciPeer::converse(int connection, const Script& script)
{
    // An empty answer still uses up one packet of the client and sends nothing back.
    for (const auto& answer : script.answers) {
        auto packet = readPacket(connection);
        if (!packet)
            return; // the client gave up or sent garbage: the test sees it in `received`
        m_received.push_back(std::move(*packet));
        if (!writeAll(connection, answer))
            return;
    }
    if (!script.hangUp)
        record(connection);
}

void ViciPeer::record(int connection)
{
    // Ends at the first packet that cannot be read, be it a hang-up, a wait that ran out or a
    // malformed body.
    while (auto packet = readPacket(connection))
        m_received.push_back(std::move(*packet));
}
