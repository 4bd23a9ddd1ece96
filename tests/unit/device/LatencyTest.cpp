/*
 * Checks two ways of turning a ping result into something a script can read: one whole number of
 * milliseconds, and a dictionary that names an outcome. Both tests walk tables of hand-built
 * results, so no socket is involved. In the first table an error or a missing duration ends up as
 * 1000; in the second the same kinds of result stay distinct.
 */
#include "device/LatencyProbe.h"

#include <gtest/gtest.h>

using kelo::device::latencyInMilliseconds;
using kelo::ping::PingError;
using kelo::ping::PingResponse;

TEST(Latency, WholeMillisecondsTruncatedOrOneThousandForFailures)
{
    struct Row {
        std::optional<double> duration;
        std::optional<PingError> error;
        std::int64_t expected;
    };
    // Durations are in seconds. 0.0239 gives 23 because the fraction is dropped, not rounded, and
    // -0.0021 gives -2, toward zero, where flooring would give -3. The row with both a duration
    // and an error shows that the error wins.
    const Row rows[] = {
        { 0.0239, {}, 23 },
        { 0.0004, {}, 0 },
        { 1.0, {}, 1000 }, // indistinguishable from a failure, as the script expects
        { -0.0021, {}, -2 }, // a clock set back is not clamped
        { 0.02, PingError(PingError::Case::responseTimeout), 1000 },
        { {}, {}, 1000 },
    };
    for (const auto& row : rows) {
        PingResponse response;
        response.duration = row.duration;
        response.error = row.error;
        EXPECT_EQ(latencyInMilliseconds(response), row.expected) << row.duration.value_or(-1);
    }
}

// What a screen needs to tell apart: an answer (also under a millisecond), no answer, a name
// that does not resolve, and a probe that could not run here.
TEST(Latency, ReportsTellTheCasesThatOneThousandMixesApart)
{
    using kelo::device::latencyReport;
    using kelo::platform::ScriptDictionary;
    using Case = PingError::Case;
    // A response that carries its own error is still the expected value here; `refused` below
    // builds the other kind of failure, where there is no response at all.
    const auto response = [](std::optional<double> duration, std::optional<PingError> error) {
        PingResponse r;
        r.duration = duration;
        r.error = error;
        return std::expected<PingResponse, PingError>(r);
    };
    const auto refused = [](PingError error) { return std::expected<PingResponse, PingError>(std::unexpected(error)); };
    // The message is part of the comparison, so rewording it in the code under test fails the row.
    const auto unavailable = [](const char* message) { return ScriptDictionary { { "outcome", "unavailable" }, { "message", message } }; };
    const struct {
        const char* label;
        std::expected<PingResponse, PingError> result;
        ScriptDictionary report;
    } cases[] = {
        { "20 ms", response(0.0205, {}), { { "outcome", "answered" }, { "milliseconds", 20 } } },
        { "0.3 ms", response(0.0003, {}), { { "outcome", "answered" }, { "milliseconds", 0 } } },
        { "timed out", response(5.0, PingError(Case::responseTimeout)), { { "outcome", "noAnswer" } } },
        { "a foreign reply", response(0.01, PingError::identifierMismatch(7, 8)), { { "outcome", "noAnswer" } } },
        { "not sent", response({}, PingError(Case::requestError)), unavailable("The echo request could not be sent") },
        { "unknown name", refused(Case::unknownHostError), { { "outcome", "unknownHost" } } },
        { "lookup failed", refused(Case::addressLookupError), { { "outcome", "unknownHost" } } },
        { "no IPv4 address", refused(Case::hostNotFound), { { "outcome", "unknownHost" } } },
        { "no socket", refused(Case::socketNil), unavailable("This user may not open ICMP echo sockets (net.ipv4.ping_group_range)") },
        { "no identifier", refused(PingError::socketOptionsSetError(-1)), unavailable("The echo socket could not be set up") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(kelo::platform::ScriptValue(latencyReport(c.result)), kelo::platform::ScriptValue(c.report));
    }
}
