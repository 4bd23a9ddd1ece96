// A VPN manager whose answers a test sets up and whose calls it records: the module's unit
// tests put it behind RNIpSecVpn in place of the system's manager. Like the real one, it
// calls completion handlers on a queue of its own, never on the caller's thread.
#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/vpn/VPNManager.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kelo::test {

// Answers from its public fields and reports start, stop, status and connectedDate through the
// callback before answering. The owning manager passes a callback into its own list, so a test
// sees manager and connection calls in one sequence.
class FakeVPNConnection final : public platform::VPNConnection {
public:
    explicit FakeVPNConnection(std::function<void(std::string)> record)
        : m_record(std::move(record))
    {
    }

    std::expected<void, platform::VPNError> startVPNTunnel() override
    {
        m_record("start");
        // Unlike the queued load errors, this one is not used up: each start fails until the test
        // clears the field.
        if (startError)
            return std::unexpected(*startError);
        return {};
    }
    std::expected<void, platform::VPNError> stopVPNTunnel() override
    {
        m_record("stop");
        if (stopError)
            return std::unexpected(*stopError);
        return {};
    }
    platform::VPNStatus status() override
    {
        m_record("status");
        return currentStatus;
    }
    std::optional<std::chrono::system_clock::time_point> connectedDate() override
    {
        m_record("connectedDate");
        return date;
    }
    // Not recorded, so reading the last failure leaves no trace in the call list.
    std::optional<platform::VPNError> lastFailure() override { return failure; }

    std::optional<platform::VPNError> startError;
    std::optional<platform::VPNError> failure;
    std::optional<platform::VPNError> stopError;
    platform::VPNStatus currentStatus = platform::VPNStatus::Invalid;
    std::optional<std::chrono::system_clock::time_point> date;

private:
    std::function<void(std::string)> m_record;
};

class FakeVPNManager final : public platform::VPNManager {
public:
    void loadFromPreferences(CompletionHandler handler) override
    {
        // Stays empty, meaning success, when the queue has run out. A queue of { std::nullopt,
        // fault } lets the first load succeed and fails the second.
        std::optional<platform::VPNError> outcome;
        {
            // The lock ends with this block because answer() takes it again through record(), and
            // a std::mutex locked twice by one thread is undefined behaviour.
            std::scoped_lock lock(m_lock);
            if (!loadErrors.empty()) {
                outcome = loadErrors.front();
                loadErrors.pop_front();
            }
        }
        answer("load", outcome, std::move(handler));
    }
    void saveToPreferences(CompletionHandler handler) override
    {
        // The copy is taken during the call, before the handler is queued, so it is in place when
        // the handler runs.
        if (!saveError)
            saved = configuration();
        answer("save", saveError, std::move(handler));
    }
    void removeFromPreferences(CompletionHandler handler) override { answer("remove", removeError, std::move(handler)); }
    platform::VPNConnection& connection() override { return fakeConnection; }

    std::vector<std::string> calls() const
    {
        std::scoped_lock lock(m_lock);
        return m_calls;
    }

    // Each load takes the next outcome; none left is success.
    std::deque<std::optional<platform::VPNError>> loadErrors;
    std::optional<platform::VPNError> saveError;
    std::optional<platform::VPNError> removeError;
    std::optional<platform::VPNConfiguration> saved; // what the last successful save wrote
    // The lambda holds a bare pointer to this manager, so the connection must not be used after
    // it. The lock and the list are declared further down and not yet built here, which is fine as
    // long as the connection's constructor merely stores the callback.
    FakeVPNConnection fakeConnection { [this](std::string call) { record(std::move(call)); } };

private:
    void record(std::string call)
    {
        std::scoped_lock lock(m_lock);
        m_calls.push_back(std::move(call));
    }

    void answer(std::string call, std::optional<platform::VPNError> outcome, CompletionHandler handler)
    {
        // Recorded on the calling thread before the handler is queued, so the list follows the
        // order of the calls and already holds this one when the handler runs.
        record(std::move(call));
        m_queue->async([outcome = std::move(outcome), handler = std::move(handler)] { handler(outcome); });
    }

    // Guards the call list and the taking of load errors, since a handler on the queue may call
    // the manager while the test thread reads. It is mutable so that the const calls() can lock
    // it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::shared_ptr<platform::SerialQueue> m_queue = platform::SerialQueue::create("fake.vpn.manager");
};

} // namespace kelo::test
