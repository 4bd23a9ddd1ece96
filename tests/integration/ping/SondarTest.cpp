// The pinger against a real ICMP socket and the test peer, inside the test bed's namespace.
#include "support/PeerAddresses.h"
#include "TestbedTest.h"
#include "support/RuntimeHarness.h"

#include "ping/Sondar.h"
#include "platform/net/PingSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelo;
using kelo::ping::PingConfiguration;
using kelo::ping::PingError;
using kelo::ping::PingResponse;
using kelo::ping::Sondar;
namespace peer = kelo::test::peer;

namespace {

// Collects what a pinger delivers, with the time of each result.
struct Results {
    // Guards both vectors: the observer appends under it and count() reads under it. It is not
    // recursive, so a test that holds it must not call count() or await().
    std::mutex mutex;
    std::vector<PingResponse> responses;
    // times[i] belongs to responses[i], since both are appended under one lock. It is the moment
    // the observer ran, not the moment the reply arrived.
    std::vector<platform::TimeStamp> times;

    // The callable holds a plain pointer to this object, so the Results must outlive the last
    // delivery.
    std::function<void(const PingResponse&)> observer()
    {
        return [this](const PingResponse& response) {
            std::lock_guard lock(mutex);
            responses.push_back(response);
            times.push_back(platform::TimeStamp::now());
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return responses.size();
    }
    // Runs the main loop until `n` results came, then `settle` seconds more for any extra.
    bool await(std::size_t n, double seconds = 10, double settle = 0.0)
    {
        bool arrived = test::runMainLoopUntil([&] { return count() >= n; }, seconds);
        // The condition never holds, so this wait runs its full time. Its result is dropped: the
        // answer tells only whether `n` results came in time, and a test that forbids extras
        // compares count() afterwards.
        if (settle > 0)
            test::runMainLoopUntil([] { return false; }, settle);
        return arrived;
    }
};

// The configuration's first number is the pause in seconds between a result and the next request,
// the second the time a request waits for its reply. A failed creation is recorded as a test
// failure and answers null.
std::shared_ptr<Sondar> pingerTo(const std::string& address, PingConfiguration configuration = { 0.05, 2.0 })
{
    auto created = Sondar::createWithIPv4Address(address, configuration, platform::DispatchQueue::global(), platform::PingSocket::create);
    // The streamed text is evaluated only when the expectation fails, so error() is not read on a
    // successful result.
    EXPECT_TRUE(created) << address << ": " << created.error().description();
    return created ? *created : nullptr;
}

std::string describe(const std::optional<PingError>& error)
{
    return error ? error->description() : "no error";
}

} // namespace

class SondarTest : public kelo::test::TestbedTest {};

TEST_F(SondarTest, OneReplyWithATargetOfOneEndsAndClosesThePinger)
{
    Results results;
    auto pinger = pingerTo(peer::after20ms);
    pinger->observer = results.observer();
    pinger->targetCount = 1;
    // A true result would be a failure to start, hence the negated assertion.
    ASSERT_FALSE(pinger->beginCycle());
    // The extra 0.3 s leaves room for about four more rounds of 50 ms pause and 20 ms reply, so a
    // pinger that ignored its target would show up in the count.
    ASSERT_TRUE(results.await(1, 10, 0.3));

    ASSERT_EQ(results.count(), 1u);
    const auto& reply = results.responses[0];
    EXPECT_EQ(describe(reply.error), "no error");
    EXPECT_EQ(reply.identifier, pinger->identifier());
    EXPECT_EQ(reply.ipAddress, peer::after20ms);
    EXPECT_EQ(reply.sequenceNumber, 0);
    ASSERT_TRUE(reply.duration);
    EXPECT_GE(*reply.duration, 0.020);
    EXPECT_LT(*reply.duration, 0.060);
    EXPECT_EQ(reply.byteCount, 44);
    ASSERT_TRUE(reply.ipHeader);
    EXPECT_EQ(reply.ipHeader->protocol(), 1);
    EXPECT_EQ(reply.ipHeader->versionAndHeaderLength(), 0x45);

    // Reaching the target with halting on closes the socket and also rewinds the index to 0,
    // although request 0 was answered.
    EXPECT_FALSE(pinger->hasSocket());
    EXPECT_EQ(pinger->sequenceIndex(), 0);
    EXPECT_FALSE(pinger->isPinging());
}

// The main thread, where replies are read, busy for 150 ms while a 20 ms reply comes: the
// reply's duration is still its round trip, from the kernel's receive time.
TEST_F(SondarTest, AReplyReadLateIsTimedByItsArrival)
{
    Results results;
    auto pinger = pingerTo(peer::after20ms, { 0.05, 2.0 });
    pinger->observer = results.observer();
    pinger->targetCount = 2; // the first lets the kernel's stamping settle (it starts asynchronously)
    ASSERT_FALSE(pinger->beginCycle());
    ASSERT_TRUE(results.await(1));
    // The second request must be in flight before the thread blocks; otherwise it would go out
    // after the sleep and its reply would not be read late.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pinger->isPinging(); }, 5));
    const auto busyFrom = platform::TimeStamp::now();
    // The reply comes about 20 ms into this sleep and waits in the socket. Timed by its reading,
    // it would last some 150 ms and break the 50 ms bound below.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(results.await(2));

    std::lock_guard lock(results.mutex);
    const auto& late = results.responses[1];
    EXPECT_EQ(describe(late.error), "no error");
    EXPECT_GE(results.times[1].timeIntervalSince(busyFrom), std::chrono::milliseconds(150)) << "the reply was not read late";
    ASSERT_TRUE(late.duration);
    EXPECT_GE(*late.duration, 0.020);
    EXPECT_LT(*late.duration, 0.050);
}

TEST_F(SondarTest, ATargetOfThreeSendsEachRequestAnIntervalAfterThePreviousResult)
{
    Results results;
    auto pinger = pingerTo(peer::immediate, { 0.1, 2.0 });
    pinger->observer = results.observer();
    pinger->targetCount = 3;
    ASSERT_FALSE(pinger->beginCycle());
    ASSERT_TRUE(results.await(3, 10, 0.3));
    ASSERT_EQ(results.count(), 3u);
    for (std::int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(describe(results.responses[i].error), "no error");
        EXPECT_EQ(results.responses[i].sequenceNumber, i);
    }
    // The pause runs from the previous result, so even with an immediate reply two results lie at
    // least the configured 0.1 s apart.
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_GE(results.times[i].timeIntervalSince(results.times[i - 1]), std::chrono::milliseconds(100));
}

TEST_F(SondarTest, WithoutHaltingATargetStopsButKeepsTheSocketForOneMoreRequest)
{
    Results results;
    PingConfiguration configuration(0.05, 2.0);
    configuration.haltAfterTarget = false;
    auto pinger = pingerTo(peer::immediate, configuration);
    pinger->observer = results.observer();
    pinger->targetCount = 2;
    ASSERT_FALSE(pinger->beginCycle());
    ASSERT_TRUE(results.await(2, 10, 0.3));
    EXPECT_EQ(results.count(), 2u);
    EXPECT_TRUE(pinger->hasSocket());

    // The target of two is already met, so this call yields a single further result before the
    // pinger stops again. The index carries on: 0 and 1 before, now 2.
    ASSERT_FALSE(pinger->beginCycle());
    ASSERT_TRUE(results.await(3, 10, 0.3));
    EXPECT_EQ(results.count(), 3u);
    EXPECT_EQ(results.responses[2].sequenceNumber, 2);
}

TEST_F(SondarTest, NoReplyOrAForeignOneTimesOut)
{
    for (const std::string& address : { peer::silent, peer::changedPayload }) {
        Results results;
        auto pinger = pingerTo(address, { 0.05, 0.3 });
        pinger->observer = results.observer();
        pinger->targetCount = 1;
        ASSERT_FALSE(pinger->beginCycle());
        ASSERT_TRUE(results.await(1, 10, 0.2)) << address;
        ASSERT_EQ(results.count(), 1u) << address;
        const auto& timedOut = results.responses[0];
        // A reply with a changed payload is ignored, not reported as an error of its own, so it
        // ends like silence does.
        EXPECT_EQ(describe(timedOut.error), "responseTimeout") << address;
        EXPECT_EQ(timedOut.sequenceNumber, 0);
        EXPECT_FALSE(timedOut.byteCount);
        EXPECT_FALSE(timedOut.ipHeader);
        // A timeout has no packet, hence no byte count or header, but it does carry a duration:
        // the time waited, here 0.2 to 0.4 s around the configured 0.3.
        ASSERT_TRUE(timedOut.duration);
        EXPECT_NEAR(*timedOut.duration, 0.3, 0.1);
    }
}

TEST_F(SondarTest, ADuplicateReplyEndsTheNextRequestWithASequenceError)
{
    Results results;
    auto pinger = pingerTo(peer::duplicate, { 5.0, 2.0 }); // no second request while we look
    pinger->observer = results.observer();
    ASSERT_FALSE(pinger->beginCycle());
    ASSERT_TRUE(results.await(2, 5, 0.2));
    ASSERT_EQ(results.count(), 2u);
    EXPECT_EQ(describe(results.responses[0].error), "no error");
    // The first copy of the reply completed request 0 and moved the index to 1. The second copy
    // still carries 0, which no longer matches.
    EXPECT_EQ(describe(results.responses[1].error), "invalidSequenceIndex(received: 0, expected: 1)");
    pinger->shutDown(true);
}

TEST_F(SondarTest, AFailedWriteIsReportedAndRetriedWithTheSameIndex)
{
    Results results;
    auto pinger = pingerTo("not an address", { 0.05, 5.0 }); // 255.255.255.255: the write is refused
    pinger->observer = results.observer();
    ASSERT_FALSE(pinger->beginCycle());
    // With a reply timeout of 5 s, two results within 5 s can only come from the refused writes,
    // not from waiting.
    ASSERT_TRUE(results.await(2, 5));
    // Passing false keeps the errored indices, which are read below.
    pinger->shutDown(false);
    std::lock_guard lock(results.mutex);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(describe(results.responses[i].error), "requestError");
        EXPECT_EQ(results.responses[i].sequenceNumber, 0) << "a failed write must not move the index";
        EXPECT_EQ(results.responses[i].ipAddress, "255.255.255.255");
    }
    // Index 0 is recorded again at each failed attempt, so the list can hold duplicates. More than
    // two entries are allowed, as retries go on until the shutdown.
    auto errored = pinger->erroredIndices();
    EXPECT_GE(errored.size(), 2u);
    EXPECT_EQ(errored[0], 0);
}

TEST_F(SondarTest, EndCycleStopsResultsAndRewindsOnlyWhenAsked)
{
    for (bool rewind : { false, true }) {
        Results results;
        auto pinger = pingerTo(peer::silent, { 0.05, 0.2 });
        pinger->observer = results.observer();
        ASSERT_FALSE(pinger->beginCycle());
        ASSERT_TRUE(results.await(1, 5)); // one timeout: index 1, errored [0]
        // Waits for the second request to be in flight, so that endCycle() has a running timeout
        // to cancel.
        test::runMainLoopUntil([&] { return pinger->isPinging(); }, 2);
        pinger->endCycle(rewind);
        // 99 results never come; this is a plain wait of 0.6 s, well past the 0.2 s timeout of the
        // stopped request.
        results.await(99, 0.6); // the stopped request's timer must not report, nor move the index
        EXPECT_EQ(results.count(), 1u) << "rewind " << rewind;
        EXPECT_EQ(pinger->sequenceIndex(), rewind ? 0 : 1) << "rewind " << rewind;
        EXPECT_EQ(pinger->erroredIndices().empty(), rewind) << "rewind " << rewind;
        EXPECT_EQ(pinger->sequenceStart().has_value(), !rewind) << "rewind " << rewind;
        EXPECT_TRUE(pinger->hasSocket());
        pinger->shutDown(true);
    }
}

TEST_F(SondarTest, ADestroyedPingerGetsNoCallFromItsPendingReply)
{
    Results results;
    std::weak_ptr<Sondar> watch;
    {
        auto pinger = pingerTo(peer::after200ms);
        watch = pinger;
        pinger->observer = results.observer();
        ASSERT_FALSE(pinger->beginCycle());
        // 50 ms is enough to send but well short of the peer's 200 ms, so the shutdown falls
        // between request and reply.
        test::runMainLoopUntil([] { return false; }, 0.05); // the request is on its way
        pinger->shutDown(true);
    }
    // The main loop has to run here so that work already queued can finish and let go of its
    // references to the pinger.
    test::runMainLoopUntil([&] { return watch.expired(); }, 2);
    EXPECT_TRUE(watch.expired()) << "pending work kept the pinger alive after it closed";
    // No result is expected, so the answer is ignored. The 0.5 s outlasts the 200 ms reply, which
    // would have reached the observer by then.
    results.await(1, 0.5);
    EXPECT_EQ(results.count(), 0u);
}

TEST_F(SondarTest, TwoPingersAtOnceGetOnlyTheirOwnReplies)
{
    Results first, second;
    // Both ping the same address, so only the identifier can tell their replies apart.
    auto a = pingerTo(peer::after20ms), b = pingerTo(peer::after20ms);
    ASSERT_NE(a->identifier(), b->identifier());
    a->observer = first.observer();
    b->observer = second.observer();
    a->targetCount = b->targetCount = 3;
    ASSERT_FALSE(a->beginCycle());
    ASSERT_FALSE(b->beginCycle());
    // Both counts are watched in one wait, as the two pingers share the main loop.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return first.count() >= 3 && second.count() >= 3; }, 10));
    test::runMainLoopUntil([] { return false; }, 0.2);
    for (auto* results : { &first, &second }) {
        ASSERT_EQ(results->count(), 3u);
        for (const auto& response : results->responses)
            EXPECT_EQ(describe(response.error), "no error");
    }
    EXPECT_EQ(first.responses[0].identifier, a->identifier());
    EXPECT_EQ(second.responses[0].identifier, b->identifier());
}

TEST_F(SondarTest, TheIndexWrapsAndWorksPastSixteenBits)
{
    auto pinger = pingerTo(peer::immediate, { 5.0, 2.0 });
    pinger->setSequenceIndex(std::numeric_limits<std::int64_t>::max());
    // The largest index is followed by 0, not by a signed overflow.
    pinger->advanceSequenceIndex();
    EXPECT_EQ(pinger->sequenceIndex(), 0);

    Results results;
    pinger->observer = results.observer();
    // The ICMP sequence field has 16 bits, so index 65539 travels as 65539 - 65536 = 3. The reply
    // must still match, and the result must report the full index.
    pinger->setSequenceIndex(65536 + 3);
    ASSERT_FALSE(pinger->beginCycle());
    ASSERT_TRUE(results.await(1, 5));
    EXPECT_EQ(describe(results.responses[0].error), "no error");
    EXPECT_EQ(results.responses[0].sequenceNumber, 65539);
    pinger->shutDown(true);
}

TEST_F(SondarTest, BeginCycleWhileInFlightStartsNoSecondRequest)
{
    Results results;
    auto pinger = pingerTo(peer::after200ms, { 5.0, 2.0 });
    pinger->observer = results.observer();
    ASSERT_FALSE(pinger->beginCycle());
    // A second call during a request is not an error; it just changes nothing.
    ASSERT_FALSE(pinger->beginCycle());
    // The extra 0.4 s is twice the peer's delay, so the reply to a wrongly sent second request
    // would be counted.
    ASSERT_TRUE(results.await(1, 5, 0.4));
    EXPECT_EQ(results.count(), 1u);
    pinger->shutDown(true);
}

TEST_F(SondarTest, ResolutionFailuresAndDottedAddresses)
{
    EXPECT_EQ(Sondar::createWithHost("", { 0.5 }, platform::DispatchQueue::global(), platform::PingSocket::create).error(), PingError(PingError::Case::addressLookupError));
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
    // network.
    EXPECT_EQ(Sondar::createWithHost("no-such-host.invalid", { 0.5 }, platform::DispatchQueue::global(), platform::PingSocket::create).error(),
        PingError(PingError::Case::addressLookupError));
    auto pinger = pingerTo("10.0.0.1");
    EXPECT_EQ(pinger->destination.ipv4Address, (platform::SocketAddressRecord { 16, 2, 0, 0, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(pinger->destination.dottedAddress(), "10.0.0.1");
    // The identifier has to fit the 16-bit field of an ICMP echo; the highest value, 65535, is not
    // used.
    EXPECT_LT(pinger->identifier(), 65535);
}
