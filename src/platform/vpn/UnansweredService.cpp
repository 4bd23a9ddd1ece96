/*
 * Two moments under one lock decide whether a call runs: when the current request was queued and
 * when the service was last silent.
 */
#include "platform/vpn/UnansweredService.h"

namespace kelo::platform {

void UnansweredService::beginRequest(Clock::time_point queuedAt)
{
    std::scoped_lock lock(m_lock);
    m_requestQueuedAt = queuedAt;
}

void UnansweredService::endRequest()
{
    std::scoped_lock lock(m_lock);
    m_requestQueuedAt.reset();
}

std::expected<void, VPNError> UnansweredService::call(const std::function<std::expected<void, VPNError>()>& work)
{
    {
        std::scoped_lock lock(m_lock);
        // With silence noted at 2 s, a request queued at 1 s is refused and one queued at 3 s
        // runs.
        if (m_lastSilence && m_requestQueuedAt && *m_requestQueuedAt < m_lastSilence->at)
            return std::unexpected(m_lastSilence->failure);
    }
    // Runs without the lock, which would otherwise block other threads for the whole wait.
    auto outcome = work();
    std::scoped_lock lock(m_lock);
    if (outcome)
        m_lastSilence.reset();
    else if (outcome.error().reason == VPNFailureReason::ServiceNotAnswering)
        m_lastSilence = Silence { Clock::now(), outcome.error() };
    return outcome;
}

} // namespace kelo::platform
