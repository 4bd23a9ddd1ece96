// IcmpSocket.h's class without a network, for ScriptedIcmpSocket.h. The descriptor is a UDP
// socket that sends nothing, so that options set through `native()` still take.
#include "ScriptedIcmpSocket.h"

#include "platform/net/IcmpSocket.h"

#include <cerrno>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::test {

namespace {

// One record serves the whole process, because the static `create` is handed nothing to record
// into. `newest` is weak so that recording does not keep a socket open after its owner lets go of
// it.
struct Record {
    std::mutex mutex;
    std::vector<ScriptedWrite> writes;
    std::weak_ptr<platform::IcmpSocket> newest;
    platform::IcmpSocket::DataCallback newestCallback; // a copy of the newest socket's
};

Record& record()
{
    static Record shared;
    return shared;
}

} // namespace

std::vector<ScriptedWrite> ScriptedIcmpSocket::writes()
{
    std::lock_guard lock(record().mutex);
    return record().writes;
}

void ScriptedIcmpSocket::reset()
{
    // Sockets that are still open are not closed. They go on recording writes, but `deliver`
    // returns false until another one is created.
    std::lock_guard lock(record().mutex);
    record().writes.clear();
    record().newest.reset();
    record().newestCallback = nullptr;
}

} // namespace kelo::test

namespace kelo::platform {

std::expected<std::shared_ptr<IcmpSocket>, int> IcmpSocket::create(DataCallback callback)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(errno);
    // Held until the socket is registered, so that `deliver` cannot pair one socket with another's
    // callback.
    std::lock_guard lock(test::record().mutex);
    // Copied before the next line moves the callback into the socket.
    test::record().newestCallback = callback;
    std::shared_ptr<IcmpSocket> socket(new IcmpSocket(fd, std::move(callback)));
    test::record().newest = socket;
    return socket;
}

IcmpSocket::IcmpSocket(int fd, DataCallback callback)
    : m_fd(fd)
    , m_callback(std::make_shared<const DataCallback>(std::move(callback)))
{
}

IcmpSocket::~IcmpSocket()
{
    invalidate();
}

int IcmpSocket::bindIdentifier(std::uint16_t identifier)
{
    return identifier == 0 ? EINVAL : 0;
}

void IcmpSocket::addToMainRunLoop()
{
}

IcmpSocket::SendResult IcmpSocket::send(std::span<const std::uint8_t> packet, const SocketAddressRecord&, double)
{
    // The socket's lock comes first and the record's second; no function here nests them the other
    // way round, which could deadlock. Holding it also keeps `invalidate` from closing the
    // descriptor during a write.
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return SendResult::Error;
    // Read before waiting for the record's lock, so that contention does not shift the recorded
    // time.
    const auto writing = TimeStamp::now();
    m_lastWrite = writing;
    std::lock_guard recording(test::record().mutex);
    test::record().writes.push_back({ { packet.begin(), packet.end() }, writing });
    return SendResult::Success;
}

void IcmpSocket::invalidate()
{
    std::lock_guard lock(m_mutex);
    // Swapping in -1 makes a second call return early, as when the destructor follows an explicit
    // call, so the descriptor is closed once.
    const int fd = m_fd.exchange(-1);
    if (fd < 0)
        return;
    m_callback.reset();
    ::close(fd);
}

bool IcmpSocket::isValid() const
{
    return m_fd >= 0;
}

} // namespace kelo::platform

namespace kelo::test {

bool ScriptedIcmpSocket::deliver(std::span<const std::uint8_t> datagram, std::optional<platform::TimeStamp> arrival,
    std::optional<platform::TimeStamp> lastWrite)
{
    // Copied under the lock but called after it is released: a callback that reaches `writes()` or
    // `send` would otherwise block on a mutex this thread already holds.
    platform::IcmpSocket::DataCallback callback;
    {
        std::lock_guard lock(record().mutex);
        auto socket = record().newest.lock();
        if (!socket || !socket->isValid())
            return false; // closed: no callback once invalidated, as the real socket has it
        callback = record().newestCallback;
    }
    callback({ datagram, arrival, lastWrite });
    return true;
}

} // namespace kelo::test
