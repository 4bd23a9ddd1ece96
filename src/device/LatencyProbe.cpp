/*
 * Reduces one echo's result to what a script gets, either a bare number or a dictionary whose
 * "outcome" says what happened; the dictionary takes its milliseconds from the number's function
 * only after errors and a missing duration are ruled out, so the failure value never appears there
 * as a measurement.
 */
#include "device/LatencyProbe.h"

namespace kelo::device {

std::int64_t latencyInMilliseconds(const ping::PingResponse& response)
{
    if (response.error || !response.duration)
        return failedLatency;
    // The duration is in seconds: 0.0127 becomes 12.7 and is cut to 12.
    return static_cast<std::int64_t>(*response.duration * 1000);
}

platform::ScriptDictionary latencyReport(const std::expected<ping::PingResponse, ping::PingError>& result)
{
    using Case = ping::PingError::Case;
    const auto unavailable = [](const ping::PingError& error) {
        const char* why = error.kind() == Case::socketNil ? "This user may not open ICMP echo sockets (net.ipv4.ping_group_range)"
            : error.kind() == Case::requestError          ? "The echo request could not be sent"
                                                          : "The echo socket could not be set up";
        return platform::ScriptDictionary { { "outcome", "unavailable" }, { "message", why } };
    };
    if (!result) {
        switch (result.error().kind()) {
        case Case::unknownHostError:
        case Case::addressLookupError:
        case Case::hostNotFound:
            return { { "outcome", "unknownHost" } };
        default:
            return unavailable(result.error());
        }
    }
    // A request error can also arrive inside a response, so it is tested before the general check
    // below, which would report it as "noAnswer".
    if (result->error && result->error->kind() == Case::requestError)
        return unavailable(*result->error);
    if (result->error || !result->duration)
        return { { "outcome", "noAnswer" } };
    return { { "outcome", "answered" }, { "milliseconds", latencyInMilliseconds(*result) } };
}

} // namespace kelo::device
