// The result of one echo request, handed to the pinger's client.
#pragma once

#include "ping/IcmpRecords.h"
#include "ping/PingError.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelo::ping {

struct PingResponse {
    std::uint16_t identifier = 0; // the pinger's
    std::optional<std::string> ipAddress; // the destination's dotted address, not the reply's source
    std::int64_t sequenceNumber = 0; // the pinger's sequence index when the response was built
    // Seconds from the request's start, as a plain number: the response's clients read it so.
    // Absent without a start.
    std::optional<double> duration;
    std::optional<PingError> error; // absent for a valid reply
    std::optional<std::int64_t> byteCount; // the received datagram's length, IPv4 header included
    std::optional<IPHeader> ipHeader; // only for a reply that passed validation
};

// The pinger's delegate: told of every result, after the observer.
class PingDelegate {
public:
    virtual ~PingDelegate() = default;
    virtual void onPingResponse(const PingResponse&) = 0;
};

} // namespace kelo::ping
