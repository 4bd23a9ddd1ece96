/*
 * Stands in for a ping socket by recording what is written and taking replies from the test. The
 * factory opens a Socket and registers it, with a copy of its callback, in a Record that the
 * sockets and the factory's closure share. `send` appends to that record; `deliver` finds the
 * newest socket there and runs its callback on the calling thread. Where both locks are needed,
 * the socket's own is taken before the record's.
 */
#include "ScriptedIcmpSockets.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::test {

using platform::IcmpSocket;

class ScriptedIcmpSockets::Socket final : public IcmpSocket {
public:
    Socket(int fd, DataCallback callback, std::shared_ptr<Record> record)
        : m_fd(fd)
        , m_callback(std::make_shared<const DataCallback>(std::move(callback)))
        , m_record(std::move(record))
    {
    }
    ~Socket() override { invalidate(); }

    int native() const override { return m_fd; }
    std::expected<void, std::error_code> bindIdentifier(std::uint16_t identifier) override
    {
        if (identifier == 0)
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        return {};
    }
    void addToMainRunLoop() override { }

    std::expected<void, std::error_code> send(
        std::span<const std::uint8_t> packet, const platform::SocketAddressRecord&, std::chrono::duration<double>) override
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
        // The clock is read before the record's lock is requested, so waiting for it does not
        // shift the time.
        const auto writing = platform::TimeStamp::now();
        std::lock_guard recording(m_record->mutex);
        m_record->writes.push_back({ { packet.begin(), packet.end() }, writing });
        return {};
    }

    void invalidate() override
    {
        std::lock_guard lock(m_mutex);
        // The exchange lets only the first call close the descriptor; the destructor's call after
        // an explicit one does nothing.
        const int fd = m_fd.exchange(-1);
        if (fd < 0)
            return;
        m_callback.reset();
        ::close(fd);
    }

    bool isValid() const override { return m_fd >= 0; }

private:
    std::atomic<int> m_fd;
    std::mutex m_mutex;
    std::shared_ptr<const DataCallback> m_callback;
    const std::shared_ptr<Record> m_record;
};

platform::IcmpSocketFactory ScriptedIcmpSockets::factory()
{
    // Captures the record and not `this`, so the factory and its sockets still work after the
    // ScriptedIcmpSockets object is gone.
    return [record = m_record](IcmpSocket::DataCallback callback) -> std::expected<std::shared_ptr<IcmpSocket>, std::error_code> {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::unexpected(std::error_code(errno, std::system_category()));
        std::lock_guard lock(record->mutex);
        // Has to precede the move into the socket below.
        record->newestCallback = callback;
        auto socket = std::make_shared<Socket>(fd, std::move(callback), record);
        record->newest = socket;
        return socket;
    };
}

std::vector<ScriptedWrite> ScriptedIcmpSockets::writes()
{
    std::lock_guard lock(m_record->mutex);
    return m_record->writes;
}

void ScriptedIcmpSockets::reset()
{
    std::lock_guard lock(m_record->mutex);
    m_record->writes.clear();
    // Forgets the newest socket without closing it, so `deliver` returns false until the factory
    // opens another.
    m_record->newest.reset();
    m_record->newestCallback = nullptr;
}

bool ScriptedIcmpSockets::deliver(std::span<const std::uint8_t> datagram, std::optional<platform::TimeStamp> arrival,
    std::optional<platform::TimeStamp> lastWrite)
{
    // Called outside the lock, because a callback that leads to `send` or `writes()` needs the
    // same non-recursive mutex.
    IcmpSocket::DataCallback callback;
    {
        std::lock_guard lock(m_record->mutex);
        auto socket = m_record->newest.lock();
        if (!socket || !socket->isValid())
            return false; // closed: no callback once invalidated, as the real socket has it
        callback = m_record->newestCallback;
    }
    callback({ datagram, arrival, lastWrite });
    return true;
}

} // namespace kelo::test
