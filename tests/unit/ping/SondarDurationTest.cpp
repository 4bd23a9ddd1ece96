// A reply's duration: from the socket's write to the kernel's receive time when they belong to
// the request, else timed when the reply is handled. The pinger runs over the scripted socket,
// which hands it each reply with the times a case chooses, 30 ms after the write, as a main
// thread busy elsewhere would read it.
#include "ScriptedIcmpSockets.h"

#include "ping/EchoPacket.h"
#include "ping/Sondar.h"
#include "platform/net/ReceivedIPv4Header.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelo;
using namespace std::chrono_literals;
using kelo::ping::PingResponse;
using kelo::ping::Sondar;
using kelo::test::ScriptedIcmpSockets;

namespace {

constexpr auto readerLateness = 30ms;

// The reply to `request` as the socket hands it on: the pinger's request turned into an echo
// reply, checksum fixed up, behind an IPv4 header from 198.18.0.2.
std::vector<std::uint8_t> replyTo(const std::vector<std::uint8_t>& request)
{
    ping::ICMPHeader header;
    std::copy_n(request.begin(), ping::ICMPHeader::size, header.bytes.begin());
    header.bytes[0] = std::uint8_t(ping::ICMPType::EchoReply);
    const auto fill = std::span(request).subspan(ping::ICMPHeader::size);
    const auto checksum = ping::echoChecksum(header, fill);
    EXPECT_TRUE(checksum);
    header.bytes[2] = std::uint8_t(*checksum);
    header.bytes[3] = std::uint8_t(*checksum >> 8);

    std::vector<std::uint8_t> buffer(platform::largestIPv4Header);
    buffer.insert(buffer.end(), header.bytes.begin(), header.bytes.end());
    buffer.insert(buffer.end(), fill.begin(), fill.end());
    sockaddr_in sender {};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = htonl(0xC6120002);
    platform::ReceivedHeader received { 64, 0, {}, {} };
    auto datagram = platform::withIPv4Header(buffer.data() + platform::largestIPv4Header, request.size(), sender, received);
    return { datagram.begin(), datagram.end() };
}

enum class LatestWrite { ThisRequest, AnEarlierOne, None };
enum class TimedBy { Stamp, Handling };

struct Case {
    const char* name;
    std::optional<std::chrono::nanoseconds> stampAfterWrite; // none: the kernel gave no stamp
    LatestWrite latestWrite;
    TimedBy timedBy;
};

} // namespace

class SondarDurationTest : public ::testing::Test {
protected:
    ScriptedIcmpSockets sockets;
};

TEST_F(SondarDurationTest, ARepliesDurationRunsFromTheWriteToTheKernelsStampOrElseToItsHandling)
{
    const Case cases[] = {
        { "the kernel's stamp", 5ms, LatestWrite::ThisRequest, TimedBy::Stamp },
        { "no stamp", std::nullopt, LatestWrite::ThisRequest, TimedBy::Handling },
        { "a stamp before the write (the wall clock stepped forward)", -1ms, LatestWrite::ThisRequest, TimedBy::Handling },
        { "a stamp at the write itself", 0ms, LatestWrite::ThisRequest, TimedBy::Handling },
        { "a stamp, the latest write an earlier request's", 5ms, LatestWrite::AnEarlierOne, TimedBy::Stamp },
        { "neither stamp nor write", std::nullopt, LatestWrite::None, TimedBy::Handling },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sockets.reset();
        auto created = Sondar::createWithIPv4Address("198.18.0.2", { 0.05, 5.0 }, platform::DispatchQueue::global(), sockets.factory());
        ASSERT_TRUE(created);
        auto pinger = *created;
        std::mutex mutex;
        std::vector<PingResponse> responses;
        pinger->observer = [&](const PingResponse& response) {
            std::lock_guard lock(mutex);
            responses.push_back(response);
        };
        pinger->targetCount = 1;
        ASSERT_FALSE(pinger->beginCycle());
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !sockets.writes().empty(); }, 5s));
        const auto write = sockets.writes().front();
        const auto start = pinger->sequenceStart();
        ASSERT_TRUE(start);
        std::this_thread::sleep_for(readerLateness);

        std::optional<platform::TimeStamp> stamp;
        if (c.stampAfterWrite)
            stamp = write.at.movedBy(*c.stampAfterWrite);
        std::optional<platform::TimeStamp> latestWrite;
        if (c.latestWrite == LatestWrite::ThisRequest)
            latestWrite = write.at;
        else if (c.latestWrite == LatestWrite::AnEarlierOne)
            latestWrite = start->movedBy(-1s);
        // Timed from the write when it is this request's, from the request's start otherwise.
        const auto from = c.latestWrite == LatestWrite::ThisRequest ? write.at : *start;

        const auto beforeHandling = platform::TimeStamp::now();
        ASSERT_TRUE(sockets.deliver(replyTo(write.request), stamp, latestWrite));
        const auto afterHandling = platform::TimeStamp::now();

        std::lock_guard lock(mutex);
        ASSERT_EQ(responses.size(), 1u) << "one result for the request";
        const PingResponse& reply = responses[0];
        EXPECT_FALSE(reply.error) << reply.error->description();
        ASSERT_TRUE(reply.duration);
        if (c.timedBy == TimedBy::Stamp) {
            EXPECT_NEAR(*reply.duration, stamp->timeIntervalSince(from).count(), 1e-9);
        } else {
            EXPECT_GE(*reply.duration, beforeHandling.timeIntervalSince(from).count());
            EXPECT_LE(*reply.duration, afterHandling.timeIntervalSince(from).count());
            EXPECT_GE(*reply.duration, std::chrono::duration<double>(readerLateness).count());
        }
        EXPECT_FALSE(pinger->hasSocket()) << "the target of one reached, the pinger closes";
    }
}
