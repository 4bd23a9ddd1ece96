// Whether a VPN service has left a call unanswered since a request was queued: the manager's
// requests run one after another, so a service that does not answer would otherwise cost each
// request waiting behind the one that found it silent another whole deadline.
//
// Guarantees
// - Any thread; each call takes a lock of its own for a moment.
// - `call` runs `work` unless the request running now (`beginRequest`) was queued before the
//   service last failed to answer in time; then it answers that failure at once, without
//   running `work`. A call that fails with reason ServiceNotAnswering is noted, with its
//   moment; one that succeeds forgets it. Outside a request (no `beginRequest`, or after
//   `endRequest`) every call runs.
#pragma once

#include "platform/vpn/VPNError.h"

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

namespace kelo::platform {

class UnansweredService {
public:
    using Clock = std::chrono::steady_clock;

    void beginRequest(Clock::time_point queuedAt);
    void endRequest();

    [[nodiscard]] std::expected<void, VPNError> call(const std::function<std::expected<void, VPNError>()>& work);

private:
    struct Silence {
        Clock::time_point at;
        VPNError failure;
    };

    std::mutex m_lock;
    std::optional<Clock::time_point> m_requestQueuedAt;
    std::optional<Silence> m_lastSilence;
};

} // namespace kelo::platform
