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
