// Sondar: replies, from the socket's callback to the end of the request they answer.
#include "ping/Sondar.h"

#include "platform/runloop/Timer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace kelo::ping {

// On the main thread, for every datagram the socket reads.
void Sondar::socketCallback(const std::shared_ptr<SocketInfo>& info, std::span<const std::uint8_t> datagram)
{
    if (datagram.empty() || !info)
        return;
    auto pinger = info->pinger.lock();
    if (!pinger)
        return; // the pinger is gone: the datagram is dropped
    pinger->handleReply(datagram);
}

void Sondar::handleReply(std::span<const std::uint8_t> datagram)
{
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
    auto replied = response(error, std::int64_t(datagram.size()), header);
    _serial_property->sync([&] { _isPinging = false; });
    deliverResult(replied);
    advanceSequenceIndex();
    scheduleNext();
}

} // namespace kelo::ping
