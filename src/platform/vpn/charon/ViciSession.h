// One conversation with strongSwan's IKE daemon (charon) over its VICI socket: commands one
// at a time, each answered before the next is sent.
//
// Guarantees
// - Blocking calls for any one thread at a time. Everything a session does, from connecting
//   to the last answer, ends by its deadline, fixed when it is opened (or set anew between
//   calls): a daemon that does not answer, or answers in part, fails the call with a
//   description saying so. A session is
//   closed when destroyed.
// - Failures are VPNErrors of code ConnectionFailed whose descriptions say what happened:
//   no daemon (no socket, or nobody listening), a socket we may not open, no answer in time,
//   a malformed or oversized packet (the session is unusable after it), a command the daemon
//   does not know, a command it refused (its `errmsg`).
// - The socket: the path given, or the one a ViciSocketLocation names (ViciSocketLocation.h:
//   the daemon's standard /var/run/charon.vici unless the program was given another at
//   start-up); a location that names no socket fails the opening. Before anything is sent, the socket file
//   and the process that answers on it (SO_PEERCRED) must belong to root or to the user kelo
//   runs as; else the session fails (reason ServiceNotTrusted): nobody else gets our secrets.
// - Bounds: a packet is at most `viciPacketLimit` bytes, a streamed command at most
//   `streamedEventLimit` events; more fails the call.
// - A call that ends at its deadline fails with reason ServiceNotAnswering.
#pragma once

#include "platform/vpn/charon/ViciMessage.h"
#include "platform/vpn/charon/ViciSocketLocation.h"
#include "platform/vpn/VPNError.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::platform {

constexpr std::size_t streamedEventLimit = 64;

class ViciSession {
public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] static std::expected<ViciSession, VPNError> open(const std::string& socketPath, Clock::time_point deadline);
    // At the location's path, within `vpnServiceDeadline` from now.
    [[nodiscard]] static std::expected<ViciSession, VPNError> open(const ViciSocketLocation&);

    ViciSession(ViciSession&&) noexcept;
    ViciSession& operator=(ViciSession&&) noexcept;
    ~ViciSession();

    // Gives the rest of the conversation until `deadline`.
    void setDeadline(Clock::time_point deadline)
    {
        m_deadline = deadline;
        m_budget = deadline - Clock::now();
    }

    // The command's answer. With `checkSuccess`, an answer whose `success` is not "yes" fails
    // with its `errmsg`.
    [[nodiscard]] std::expected<ViciSection, VPNError> request(std::string_view command, const ViciSection& = {}, bool checkSuccess = true);
    // A streamed command: the messages of the events named `event` that came before its answer.
    [[nodiscard]] std::expected<std::vector<ViciSection>, VPNError> streamedRequest(
        std::string_view command, std::string_view event, const ViciSection& = {});

    // Asks for the events named `event` from now on; the session then only waits for events.
    [[nodiscard]] std::expected<void, VPNError> subscribe(std::string_view event);
    // The next event (its name and message), waiting until `until`, or none when `until` came
    // first or `wake` (a descriptor, -1 for none) became readable. A packet that began must
    // end within `vpnServiceDeadline`.
    [[nodiscard]] std::expected<std::optional<ViciPacket>, VPNError> nextEvent(Clock::time_point until, int wake);

private:
    ViciSession(int fd, std::string socketPath, Clock::time_point deadline);
    [[nodiscard]] std::expected<void, VPNError> send(ViciPacketType, std::string_view name, const ViciSection& = {});
    [[nodiscard]] std::expected<ViciPacket, VPNError> receive();
    [[nodiscard]] std::expected<void, VPNError> readFully(char* buffer, std::size_t size);
    [[nodiscard]] std::expected<void, VPNError> registration(ViciPacketType, std::string_view event);
    [[nodiscard]] std::expected<void, VPNError> checkPeer() const;
    VPNError failure(std::string what, VPNFailureReason = VPNFailureReason::Unknown) const;

    int m_fd = -1;
    std::string m_socketPath;
    Clock::time_point m_deadline;
    Clock::duration m_budget; // from when the deadline was set to it, for what a timeout says
};

} // namespace kelo::platform
