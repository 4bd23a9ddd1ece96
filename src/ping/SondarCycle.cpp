// Sondar: the request cycle — sending, timeouts, failures, delivery and what comes next.
#include "ping/Sondar.h"

#include "platform/runloop/Timer.h"

#include <limits>
#include <system_error>

namespace kelo::ping {

std::optional<PingError> Sondar::beginCycle()
{
    if (!hasSocket()) {
        std::optional<PingError> error;
        _serial->sync([&] { error = openSocket(); });
        if (error)
            return error;
    }
    _serial_property->sync([&] { _killswitch = false; });
    sendRequest();
    return std::nullopt;
}

void Sondar::endCycle(bool rewind)
{
    std::shared_ptr<platform::Timer> armed;
    _serial_property->sync([&] {
        _killswitch = true;
        _isPinging = false;
        if (rewind) {
            _sequenceIndex = 0;
            m_erroredIndices.clear();
            m_sequenceStart.reset();
        }
        armed = _timeoutTimer;
    });
    // A stopped cycle's timer would still move the index when it fires, after a rewind too.
    if (armed)
        armed->invalidate();
}

void Sondar::shutDown(bool rewind)
{
    endCycle(rewind);
    closeSocket();
}

void Sondar::sendRequest()
{
    // One block tests and sets, and makes and keeps the request's timer: two callers at once
    // must not both start a request, and an endCycle after it finds the timer to cancel.
    const bool armed = _serial_property->sync([&] {
        if (_isPinging || _killswitch)
            return false;
        _isPinging = true;
        m_sequenceStart = platform::TimeStamp::now();
        // An earlier timer is let go, not cancelled.
        _timeoutTimer = platform::Timer::scheduleOnMainRunLoop(std::chrono::duration<double>(configuration.timeoutInterval()),
            [self = shared_from_this()] { self->timeout(); });
        return true;
    });
    if (armed)
        _serial->async([self = shared_from_this()] { self->transmitRequest(); });
}

// On `_serial`.
void Sondar::transmitRequest()
{
    auto index = sequenceIndex();
    // The wire carries 16 bits of the index; replies are matched the same way.
    auto request = buildEchoRequest(m_identifier, static_cast<std::uint16_t>(index & 0xFFFF));
    if (!request) {
        auto failed = recordFailure(request.error());
        deliverResult(failed);
        scheduleNext();
        return;
    }
    auto socket = _serial_property->sync([&] { return m_socket; });
    if (!socket)
        return; // closed meanwhile: the armed timer reports the request
    auto sent = socket->send(*request, destination.ipv4Address, std::chrono::duration<double>(configuration.timeoutInterval()));
    if (sent)
        return;
    // The socket's own time-out, as IcmpSocket.h spells it; any other failure is an error.
    const bool timedOut = sent.error() == std::make_error_code(std::errc::timed_out);
    auto failed = recordFailure(timedOut ? PingError::Case::requestTimeout : PingError::Case::requestError);
    deliverResult(failed);
    scheduleNext();
}

// On the main thread, when the request's timer fires.
void Sondar::timeout()
{
    auto timedOut = recordFailure(PingError::Case::responseTimeout);
    deliverResult(timedOut);
    advanceSequenceIndex();
    scheduleNext();
}

// The response of a request that ended without a reply; its index is remembered as failed.
PingResponse Sondar::recordFailure(PingError error)
{
    auto failed = response(elapsed(), error);
    _serial_property->sync([&] {
        m_erroredIndices.push_back(_sequenceIndex);
        _isPinging = false;
    });
    return failed;
}

PingResponse Sondar::response(std::optional<std::chrono::duration<double>> duration, std::optional<PingError> error,
    std::optional<std::int64_t> byteCount, std::optional<IPHeader> header) const
{
    std::optional<double> seconds;
    if (duration)
        seconds = duration->count();
    return { m_identifier, destination.dottedAddress(), sequenceIndex(), seconds, error, byteCount, header };
}

// From the request's start until now; none without a start.
std::optional<std::chrono::duration<double>> Sondar::elapsed() const
{
    auto start = sequenceStart();
    if (!start)
        return std::nullopt;
    return platform::TimeStamp::now().timeIntervalSince(*start);
}

void Sondar::deliverResult(const PingResponse& response)
{
    if (_serial_property->sync([&] { return _killswitch; }))
        return;
    currentQueue->sync([&] {
        if (observer)
            observer(response);
        if (delegate)
            delegate->onPingResponse(response);
    });
}

void Sondar::advanceSequenceIndex()
{
    _serial_property->sync([&] {
        _sequenceIndex = _sequenceIndex == std::numeric_limits<std::int64_t>::max() ? 0 : _sequenceIndex + 1;
    });
}

bool Sondar::shouldSendNext()
{
    return _serial_property->sync([&] { return !_killswitch && (!targetCount || _sequenceIndex < *targetCount); });
}

void Sondar::scheduleNext()
{
    if (targetCount && sequenceIndex() >= *targetCount && configuration.haltAfterTarget)
        shutDown(true);
    if (shouldSendNext())
        _serial->after(std::chrono::duration<double>(configuration.pingInterval()), [self = shared_from_this()] { self->sendRequest(); });
}

} // namespace kelo::ping
