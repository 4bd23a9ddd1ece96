// The kernel's receive stamp, found among a datagram's control messages and told on the
// monotonic clock by its age at a reading of both clocks.
#include "platform/net/KernelReceiveTime.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace kelo::platform {
namespace {

using namespace std::chrono_literals;

// Control data as recvmsg fills it: an IP_TTL message, then (when asked) SCM_TIMESTAMPNS.
class ControlData {
public:
    // The buffer has room for both messages whichever are asked for, and msg_controllen first
    // covers all of it. The CMSG macros return null for a header that does not fit in that length,
    // so it can be cut down only after the last message is written.
    ControlData(bool withTimeToLive, std::optional<timespec> stamp)
        : m_bytes(CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(timespec)))
    {
        m_message.msg_control = m_bytes.data();
        m_message.msg_controllen = m_bytes.size();
        std::size_t used = 0;
        cmsghdr* control = CMSG_FIRSTHDR(&m_message);
        if (withTimeToLive) {
            const int timeToLive = 64;
            control->cmsg_level = SOL_IP;
            control->cmsg_type = IP_TTL;
            control->cmsg_len = CMSG_LEN(sizeof timeToLive);
            std::memcpy(CMSG_DATA(control), &timeToLive, sizeof timeToLive);
            used += CMSG_SPACE(sizeof timeToLive);
            // The step to the next header uses the cmsg_len of the current one, so that field must
            // be filled in before this call.
            control = CMSG_NXTHDR(&m_message, control);
        }
        if (stamp) {
            control->cmsg_level = SOL_SOCKET;
            control->cmsg_type = SCM_TIMESTAMPNS;
            control->cmsg_len = CMSG_LEN(sizeof *stamp);
            // Copied bytewise because CMSG_DATA does not promise an address aligned for a
            // timespec.
            std::memcpy(CMSG_DATA(control), &*stamp, sizeof *stamp);
            used += CMSG_SPACE(sizeof *stamp);
        }
        // Ends the control data after the last written message, so a reader does not walk into the
        // unused zero bytes.
        m_message.msg_controllen = used;
    }
    msghdr& message() { return m_message; }

private:
    alignas(cmsghdr) std::vector<std::uint8_t> m_bytes;
    // Points into the buffer of m_bytes, so it is valid only as long as this object lives.
    msghdr m_message {};
};

TEST(KernelReceiveTimeTest, AStampEarlierThanTheReadingIsMovedToTheMonotonicClockByItsAge)
{
    const ClockReading reading { { 1'700'000'100, 100 }, TimeStamp::now() };
    // Ages are the reading's wall time minus the stamp. In the second row the stamp is 100 ns
    // before the full second and the reading 100 ns after it, which gives 200 ns although the
    // second changes. An age of zero or less gives no time.
    const struct {
        const char* name;
        bool withTimeToLive;
        std::optional<timespec> stamp;
        std::optional<std::chrono::nanoseconds> age; // none: no time
    } cases[] = {
        { "2 ms before the reading", false, timespec { 1'700'000'099, 998'000'100 }, 2ms },
        { "200 ns before, across a second", true, timespec { 1'700'000'099, 999'999'900 }, 200ns },
        { "behind another control message", true, timespec { 1'700'000'090, 100 }, 10s },
        { "at the reading (stamped by the read)", false, timespec { 1'700'000'100, 100 }, std::nullopt },
        { "after the reading (wall clock stepped back)", true, timespec { 1'700'000'100, 1'000'100 }, std::nullopt },
        { "no stamp", true, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlData control(c.withTimeToLive, c.stamp);
        const auto arrival = kernelReceiveTime(control.message(), reading);
        ASSERT_EQ(arrival.has_value(), c.age.has_value());
        if (arrival) {
            // The stamp's wall time never appears in the result; only its age is subtracted from
            // the monotonic half of the reading.
            EXPECT_EQ(*arrival, reading.monotonic.movedBy(-*c.age));
        }
    }
}

TEST(KernelReceiveTimeTest, AReadingTakesBothClocksTogether)
{
    const auto before = TimeStamp::now();
    const auto reading = ClockReading::now();
    const auto after = TimeStamp::now();
    EXPECT_GE(reading.monotonic, before);
    EXPECT_LE(reading.monotonic, after);
    timespec wall {};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    // The nanosecond part may be negative and is made good by the seconds: from 5.9 s to 6.1 s it
    // is 1 s minus 800 ms, which is 200 ms.
    const auto sinceReading = std::chrono::seconds(wall.tv_sec - reading.wall.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec - reading.wall.tv_nsec);
    EXPECT_GE(sinceReading, 0ns);
    EXPECT_LT(sinceReading, 1s);
}

} // namespace
} // namespace kelo::platform
