#include "EchoSocket.h"
#include "TestbedTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelo::test {
namespace {

namespace peer = icmppeer;
using namespace std::chrono_literals;

class IcmpSocketTimingTest : public TestbedTest { };

// Every round trip takes at least the peer's delay, and the quickest of a few (a busy
// machine delays some) no more than this beyond it.
constexpr auto slack = 3ms;
constexpr int roundTrips = 5;

TEST_F(IcmpSocketTimingTest, RepliesComeAfterThePeersDelay)
{
    for (const peer::Behaviour& delayed : { peer::promptReply, peer::delayedReply, peer::slowReply }) {
        SCOPED_TRACE(int(delayed.lastByte));
        EchoSocket socket(0x4c01);
        auto quickest = Clock::duration::max();
        for (int sequence = 0; sequence < roundTrips; ++sequence) {
            const auto sent = Clock::now();
            ASSERT_EQ(socket.sendEcho(delayed, sequence), std::error_code());
            ASSERT_TRUE(socket.awaitArrivals(sequence + 1));
            const auto roundTrip = socket.arrivals().back().time - sent;
            EXPECT_GE(roundTrip, delayed.delay);
            quickest = std::min(quickest, roundTrip);
        }
        EXPECT_LT(quickest, delayed.delay + slack);
    }
}

TEST_F(IcmpSocketTimingTest, ASlowReplyDoesNotHoldUpFasterOnes)
{
    EchoSocket socket(0x4c02);
    for (const peer::Behaviour& delayed : { peer::slowReply, peer::delayedReply, peer::promptReply })
        ASSERT_EQ(socket.sendEcho(delayed, delayed.lastByte), std::error_code());
    ASSERT_TRUE(socket.awaitArrivals(3));
    std::vector<peer::Address> sources;
    for (const Arrival& arrival : socket.arrivals())
        sources.push_back(Datagram(arrival.datagram).source());
    EXPECT_EQ(sources, (std::vector { peer::promptReply.address(), peer::delayedReply.address(), peer::slowReply.address() }));
}

// A reader that comes late still learns when the reply arrived, from the kernel's stamp, and
// when its request was written: their difference is the round trip, not the reader's delay.
TEST_F(IcmpSocketTimingTest, ALateReaderGetsTheKernelsArrivalTimeAndTheWriteTime)
{
    EchoSocket socket(0x4c04);
    // Stamping is switched on asynchronously after the socket asks; one echo lets it settle.
    ASSERT_EQ(socket.sendEcho(peer::promptReply, 1), std::error_code());
    ASSERT_TRUE(socket.awaitArrivals(1));

    const auto beforeWrite = platform::TimeStamp::now();
    ASSERT_EQ(socket.sendEcho(peer::delayedReply, 2), std::error_code());
    const auto afterWrite = platform::TimeStamp::now();
    std::this_thread::sleep_for(150ms); // the main loop does not run: the reply waits unread
    ASSERT_TRUE(socket.awaitArrivals(2));

    const Arrival& late = socket.arrivals()[1];
    ASSERT_TRUE(late.lastWrite);
    EXPECT_GE(*late.lastWrite, beforeWrite);
    EXPECT_LE(*late.lastWrite, afterWrite);
    ASSERT_TRUE(late.kernelTime) << "no usable kernel stamp";
    const auto roundTrip = late.kernelTime->timeIntervalSince(*late.lastWrite);
    EXPECT_GE(roundTrip, 20ms);
    EXPECT_LT(roundTrip, 20ms + slack);
    EXPECT_GE(platform::TimeStamp::now().timeIntervalSince(*late.kernelTime), 100ms) << "the read was not late";
}

// All the replies to a burst wait in the receive buffer until the main loop comes round.
TEST_F(IcmpSocketTimingTest, ABurstOfRepliesArrivesWhole)
{
    constexpr std::uint16_t burst = 1000;
    EchoSocket socket(0x4c03);
    for (std::uint16_t sequence = 0; sequence < burst; ++sequence)
        ASSERT_EQ(socket.sendEcho(peer::promptReply, sequence), std::error_code());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(socket.awaitArrivals(burst)) << socket.arrivals().size() << " arrived";
    std::vector<std::uint16_t> sequences;
    for (const Arrival& arrival : socket.arrivals())
        sequences.push_back(Datagram(arrival.datagram).sequence());
    std::ranges::sort(sequences);
    EXPECT_EQ(std::ranges::adjacent_find(sequences), sequences.end());
}

} // namespace
} // namespace kelo::test
