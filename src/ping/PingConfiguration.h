// A pinger's settings. The pinger keeps its own copy from construction on. The intervals are
// seconds as plain numbers, as the pinger's clients give and read them.
#pragma once

#include <cstdint>
#include <optional>

namespace kelo::ping {

class PingConfiguration {
public:
    PingConfiguration(double pingInterval, double timeoutInterval = 5.0)
        : m_pingInterval(pingInterval)
        , m_timeoutInterval(timeoutInterval)
    {
    }

    // Seconds from the end of one request to the start of the next.
    double pingInterval() const { return m_pingInterval; }
    // Seconds after which a request counts as timed out; also each write's send timeout.
    double timeoutInterval() const { return m_timeoutInterval; }

    bool handleBackgroundTransitions = true; // kept for clients; the engine does not read it
    std::optional<std::int64_t> timeToLive; // the socket's IP time-to-live, when set
    std::int64_t payloadSize = 16; // the 16 fingerprint bytes plus payloadSize - 16 fill bytes
    bool haltAfterTarget = true; // stop and close once the target count is reached

private:
    double m_pingInterval;
    double m_timeoutInterval;
};

} // namespace kelo::ping
