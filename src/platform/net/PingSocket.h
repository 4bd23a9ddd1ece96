// The ICMP echo socket of IcmpSocket.h on Linux: an unprivileged ping socket
// (socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP)). The contract is IcmpSocket.h's. `create` is an
// IcmpSocketFactory: the program passes it, at start-up, to what opens echo sockets.
#pragma once

#include "platform/net/IcmpSocket.h"

#include <atomic>
#include <mutex>

namespace kelo::platform {

class FileDescriptorSource;

class PingSocket final : public IcmpSocket, public std::enable_shared_from_this<PingSocket> {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<IcmpSocket>, std::error_code> create(DataCallback);
    ~PingSocket() override;
    PingSocket(const PingSocket&) = delete;
    PingSocket& operator=(const PingSocket&) = delete;

    int native() const override { return m_fd; }
    [[nodiscard]] std::expected<void, std::error_code> bindIdentifier(std::uint16_t identifier) override;
    void addToMainRunLoop() override;
    [[nodiscard]] std::expected<void, std::error_code> send(
        std::span<const std::uint8_t> packet, const SocketAddressRecord& to, std::chrono::duration<double> timeout) override;
    void invalidate() override;
    bool isValid() const override;

private:
    PingSocket(int fd, DataCallback);
    void readAvailable();
    void discardQueuedErrors();

    // Changed under m_mutex, and the descriptor used only under it while it is not -1, so
    // a descriptor closed by `invalidate` (its number maybe reused) is never read or written.
    std::atomic<int> m_fd;
    std::mutex m_mutex;
    std::shared_ptr<const DataCallback> m_callback; // a running callback holds its own reference
    std::shared_ptr<FileDescriptorSource> m_source;
    std::optional<TimeStamp> m_lastWrite; // under m_mutex
};

} // namespace kelo::platform
