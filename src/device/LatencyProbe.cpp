#include "device/LatencyProbe.h"

namespace kelo::device {

std::int64_t latencyInMilliseconds(const ping::PingResponse& response)
{
    if (response.error || !response.duration)
        return failedLatency;
    return static_cast<std::int64_t>(*response.duration * 1000);
}

} // namespace kelo::device
