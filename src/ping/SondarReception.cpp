// Sondar: replies, from the socket's callback to the end of the request they answer.
#include "ping/Sondar.h"

#include "platform/runloop/Timer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace kelo::ping {

// On the main thread, for every datagram the socket reads.
void Sondar::socketCallback(const std::shared_ptr<SocketInfo>& info, const platform::IcmpSocket::Received& received)
{
    if (received.datagram.empty() || !info)
        return;
    auto pinger = info->pinger.lock();
    if (!pinger)
        return; // the pinger is gone: the datagram is dropped
    pinger->handleReply(received);
}

void Sondar::handleReply(const platform::IcmpSocket::Received& received)
{
    const auto datagram = received.datagram;
    if (_serial_property->sync([&] { return _killswitch; }))
        return;
    std::optional<PingError> error;
    try {
        auto valid = validateReply(datagram);
        if (!valid)
            error = valid.error();
        else if (!*valid)
            return; // not an answer to our request in flight
    } catch (const std::exception& failure) {
        std::printf("Unhandled error thrown: %s\n", failure.what());
        std::fflush(stdout);
    }
    auto timer = _serial_property->sync([&] { return _timeoutTimer; });
    if (timer)
        timer->invalidate();

    std::optional<IPHeader> header;
    if (!error) {
        header.emplace();
        std::copy_n(datagram.begin(), IPHeader::size, header->bytes.begin());
    }
    auto replied = response(roundTrip(received), error, std::int64_t(datagram.size()), header);
    _serial_property->sync([&] { _isPinging = false; });
    deliverResult(replied);
    advanceSequenceIndex();
    scheduleNext();
}

// From the write to the arrival where the socket and the kernel tell them for this request:
// a write before the request's start was an earlier request's, and an arrival not after the
// write is a stamp moved by a step of the wall clock.
std::optional<std::chrono::duration<double>> Sondar::roundTrip(const platform::IcmpSocket::Received& reply) const
{
    auto start = sequenceStart();
    if (!start)
        return std::nullopt;
    if (reply.lastWrite && *reply.lastWrite >= *start)
        start = reply.lastWrite;
    const auto end = reply.arrival && *reply.arrival > *start ? *reply.arrival : platform::TimeStamp::now();
    return end.timeIntervalSince(*start);
}

} // namespace kelo::ping
