/*
 * Sends ICMP echo requests to the test bed's peers, each an address with one fixed behaviour, and
 * checks what the socket hands to its callback, what its sends return and when it can be created
 * or bound. Most tests go through an EchoSocket, which keeps the arrivals for comparison with the
 * request that was sent; tests of the socket's life use PingSocket directly. Callbacks run from
 * the main loop, so a test has to run it before it looks for arrivals, and a test that sleeps
 * instead leaves datagrams waiting unread on purpose. Where no datagram may come, the loop runs a
 * little longer before the count is checked.
 */
#include "EchoSocket.h"
#include "TestbedTest.h"

#include "platform/net/InternetChecksum.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <poll.h>

namespace kelo::test {
namespace {

namespace peer = icmppeer;
using platform::IcmpSocket;
using platform::PingSocket;
using namespace std::chrono_literals;

class IcmpSocketTest : public TestbedTest { };

TEST_F(IcmpSocketTest, DatagramsArriveOnTheMainThreadWithTheirIPv4Header)
{
    const struct {
        peer::Behaviour peer;
        std::uint8_t timeToLive;
        std::uint8_t typeOfService;
        std::vector<std::uint8_t> options;
    } cases[] = {
        { peer::promptReply, peer::replyTimeToLive, 0, {} },
        { peer::replyWithOptions, peer::optionsTimeToLive, peer::optionsTypeOfService, { peer::replyOptions.begin(), peer::replyOptions.end() } },
    };
    // Incremented before each send, so the two cases use 8 and 9; the request rebuilt for
    // comparison below relies on the same value.
    std::uint16_t sequence = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.peer.lastByte));
        EchoSocket socket(0x4b31);
        ASSERT_EQ(socket.sendEcho(c.peer, ++sequence), std::error_code());
        ASSERT_TRUE(socket.awaitArrivals(1));
        const Arrival& arrival = socket.arrivals()[0];
        EXPECT_TRUE(arrival.onMainThread);
        ASSERT_GE(arrival.datagram.size(), 20u);

        const Datagram datagram(arrival.datagram);
        // 20 bytes is an IPv4 header without options, so the first case expects exactly 20 and the
        // second 20 plus the size of its options.
        const std::size_t headerSize = 20 + c.options.size();
        ASSERT_EQ(datagram.header.size(), headerSize);
        EXPECT_EQ(datagram.header[0] >> 4, 4); // version
        EXPECT_EQ(datagram.header[1], c.typeOfService);
        EXPECT_EQ(wordAt(datagram.header, 2), arrival.datagram.size()); // total length
        EXPECT_EQ(wordAt(datagram.header, 4), 0); // identification
        EXPECT_EQ(wordAt(datagram.header, 6), 0); // flags and fragment offset
        EXPECT_EQ(datagram.header[8], c.timeToLive);
        EXPECT_EQ(datagram.header[9], 1); // ICMP
        // Summed over a header that includes its own checksum field, the Internet checksum comes
        // to 0 when the header is intact. The same holds for the ICMP message below.
        EXPECT_EQ(platform::internetChecksum(datagram.header), 0);
        EXPECT_EQ(datagram.source(), c.peer.address());
        EXPECT_EQ(datagram.destination(), peer::testbedAddress);
        EXPECT_EQ(std::vector(datagram.header.begin() + 20, datagram.header.end()), c.options);

        // Rebuilt with the socket's bound identifier, as the kernel puts that one on the wire.
        // Only the bytes from 8 on are compared as a block: the type differs between request and
        // reply (8 against 0), and the checksum with it.
        const Bytes request = echoRequest(socket.identifier(), sequence);
        ASSERT_EQ(datagram.message.size(), request.size());
        EXPECT_EQ(datagram.message[0], 0); // echo reply
        EXPECT_EQ(datagram.message[1], 0);
        EXPECT_EQ(datagram.identifier(), socket.identifier());
        EXPECT_EQ(datagram.sequence(), sequence);
        EXPECT_TRUE(std::ranges::equal(datagram.message.subspan(8), std::span(request).subspan(8)));
        EXPECT_EQ(platform::internetChecksum(datagram.message), 0);
    }
}

// The socket passes on what the peer sends as it is (telling a faulty reply is the
// pinger's), and reads ICMP errors without passing them on.
TEST_F(IcmpSocketTest, FaultyRepliesPassUnchangedAndErrorsNotAtAll)
{
    const struct {
        peer::Behaviour peer;
        std::size_t replies;
        std::uint16_t sequenceChange;
        std::uint8_t firstPayloadByteChange; // XOR
    } cases[] = {
        { peer::duplicateReply, 2, 0, 0 },
        { peer::changedPayload, 1, 0, 0xff },
        { peer::wrongSequenceNumber, 1, 1, 0 },
        { peer::silence, 0, 0, 0 },
        { peer::hostUnreachable, 0, 0, 0 },
    };
    const std::uint16_t sequence = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.peer.lastByte));
        EchoSocket socket(0x4b32);
        ASSERT_EQ(socket.sendEcho(c.peer, sequence), std::error_code());
        // The result is left unchecked because the exact count is asserted after another 0.2
        // seconds of main loop, which also gives a surplus reply time to show up.
        socket.awaitArrivals(c.replies, 1);
        runMainLoopFor(0.2); // for anything more to come
        ASSERT_EQ(socket.arrivals().size(), c.replies);
        // With a timeout of 0, poll only reports the present state. It reports POLLERR even though
        // just POLLIN is asked for, so an ICMP error left unread would make the result 1.
        pollfd pending { socket.socket().native(), POLLIN, 0 };
        EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the socket has read everything, errors too";

        Bytes expectedPayload(echoPayload.begin(), echoPayload.end());
        // XOR with 0 leaves the byte alone, so only the changedPayload case, with 0xff, expects a
        // first byte with all its bits flipped.
        expectedPayload[0] ^= c.firstPayloadByteChange;
        for (const Arrival& arrival : socket.arrivals()) {
            const Datagram datagram(arrival.datagram);
            EXPECT_EQ(datagram.message[0], 0);
            EXPECT_EQ(datagram.identifier(), socket.identifier());
            // The sum is an int and is cut back to the 16 bits of the field: 300 + 1 gives 301 for
            // wrongSequenceNumber, and 300 for the others.
            EXPECT_EQ(datagram.sequence(), std::uint16_t(sequence + c.sequenceChange));
            EXPECT_EQ(Bytes(datagram.message.begin() + 8, datagram.message.end()), expectedPayload);
            EXPECT_EQ(platform::internetChecksum(datagram.message), 0);
        }
    }
}

TEST_F(IcmpSocketTest, AnIdentifierBelongsToOneSocket)
{
    // Has to stay alive for the whole test: it holds 0x4b33, which is what makes the latecomer's
    // bind fail.
    EchoSocket first(0x4b33);
    auto latecomer = *PingSocket::create([](auto) {});
    EXPECT_EQ(errorOf(latecomer->bindIdentifier(first.identifier())), std::errc::address_in_use);
    // 0 would be a kernel-chosen identifier, not 0, on the wire.
    EXPECT_EQ(errorOf(latecomer->bindIdentifier(0)), std::errc::invalid_argument);
    EchoSocket second(0x4b34);

    // The kernel writes the socket's identifier into each request, whatever it said.
    ASSERT_EQ(first.send(echoRequest(0x1111, 1), peer::promptReply.address()), std::error_code());
    // Claims the first socket's identifier but leaves from the second. Had the kernel kept the
    // claim, the reply with sequence 2 would turn up at the first socket.
    ASSERT_EQ(second.send(echoRequest(first.identifier(), 2), peer::promptReply.address()), std::error_code());
    ASSERT_EQ(first.sendEcho(peer::promptReply, 3), std::error_code());
    ASSERT_TRUE(runMainLoopUntil([&] { return first.arrivals().size() >= 2 && second.arrivals().size() >= 1; }, 2));
    runMainLoopFor(0.1);

    const struct {
        EchoSocket& socket;
        std::vector<std::uint16_t> sequences;
    } cases[] = { { first, { 1, 3 } }, { second, { 2 } } };
    // The vectors are compared in order, so the first socket must get 1 before 3, and sequence 2
    // must appear only at the second.
    for (const auto& c : cases) {
        std::vector<std::uint16_t> sequences;
        for (const Arrival& arrival : c.socket.arrivals()) {
            EXPECT_EQ(Datagram(arrival.datagram).identifier(), c.socket.identifier());
            sequences.push_back(Datagram(arrival.datagram).sequence());
        }
        EXPECT_EQ(sequences, c.sequences) << "socket " << c.socket.identifier();
    }
}

TEST_F(IcmpSocketTest, NoCallbackOnceInvalidated)
{
    const struct {
        const char* way;
        std::function<void(std::shared_ptr<IcmpSocket>&)> end;
    } cases[] = {
        { "invalidate", [](auto& socket) { socket->invalidate(); } },
        { "invalidate twice", [](auto& socket) { socket->invalidate(); socket->invalidate(); } },
        { "invalidate on another thread", [](auto& socket) { std::thread([&] { socket->invalidate(); }).join(); } },
        { "destroy", [](auto& socket) { socket.reset(); } },
    };
    // Goes up twice a round, once for the socket and once for the witness: 0x4b41 and 0x4b42, then
    // 0x4b43 and 0x4b44. No two sockets of the test compete for one identifier.
    std::uint16_t identifier = 0x4b40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Shared with the callback, which holds a copy of the pointer. The use count therefore
        // drops to 1 only when the callback itself has been destroyed.
        auto calls = std::make_shared<int>(0);
        auto socket = *PingSocket::create([calls](auto) { ++*calls; });
        ASSERT_EQ(errorOf(socket->bindIdentifier(++identifier)), std::error_code());
        socket->addToMainRunLoop();
        EchoSocket witness(++identifier); // gets its reply meanwhile: replies do come

        // By now `identifier` is the witness's. The same bytes serve both sockets, since the
        // kernel writes each socket's own identifier into them.
        const Bytes request = echoRequest(identifier, 1);
        const auto destination = platform::ipv4AddressRecord(peer::promptReply.address());
        ASSERT_EQ(errorOf(socket->send(request, destination, 1s)), std::error_code());
        ASSERT_EQ(witness.send(request, peer::promptReply.address()), std::error_code());
        c.end(socket);
        EXPECT_EQ(calls.use_count(), 1) << "the callback is released";

        // The witness's reply proves that the peer answers and that the main loop delivers, so a
        // count of 0 below does not merely mean that nothing came.
        ASSERT_TRUE(witness.awaitArrivals(1));
        runMainLoopFor(0.1);
        EXPECT_EQ(*calls, 0);
        // Null after "destroy", which leaves nothing more to ask.
        if (socket) {
            EXPECT_FALSE(socket->isValid());
            EXPECT_EQ(socket->native(), -1);
            const auto error = errorOf(socket->send(request, destination, 1s));
            EXPECT_TRUE(error);
            EXPECT_NE(error, std::errc::timed_out);
            // An identifier no socket of this test holds, so that the error comes from the closed
            // descriptor and not from an address in use.
            EXPECT_EQ(errorOf(socket->bindIdentifier(identifier + 100)), std::errc::bad_file_descriptor);
        }
    }
}

TEST_F(IcmpSocketTest, InvalidatingInTheCallbackStopsTheDatagramsBehind)
{
    std::shared_ptr<IcmpSocket> socket;
    int calls = 0;
    // Captures by reference, because `socket` is assigned only after create has returned. The
    // variables must outlive the main loop runs below.
    socket = *PingSocket::create([&](auto) {
        ++calls;
        socket->invalidate();
    });
    ASSERT_EQ(errorOf(socket->bindIdentifier(0x4b50)), std::error_code());
    ASSERT_EQ(errorOf(socket->send(echoRequest(0x4b50, 1), platform::ipv4AddressRecord(peer::duplicateReply.address()), 1s)), std::error_code());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // both replies wait to be read
    // Added only now, so that both replies are already queued when the loop first looks at the
    // socket. Added earlier, it might read the first one alone and prove nothing about the one
    // behind it.
    socket->addToMainRunLoop();
    runMainLoopFor(0.1);
    EXPECT_EQ(calls, 1);
}

TEST_F(IcmpSocketTest, SendingWhereNothingLeadsFails)
{
    Bytes ipv6(28, 0);
    ipv6[0] = 28;
    ipv6[1] = platform::addressFamilyIPv6;
    ipv6[23] = 1; // ::1
    // The last record says 16 in its first byte but holds 6, so it ends in the middle of the
    // address.
    const struct {
        const char* what;
        platform::SocketAddressRecord to;
    } cases[] = {
        { "no route", platform::ipv4AddressRecord(peer::unroutedAddress) },
        { "an IPv6 record", ipv6 },
        { "a record cut short", { 16, 2, 0, 0, 198, 18 } },
    };
    EchoSocket socket(0x4b60);
    for (const auto& c : cases) {
        const auto error = errorOf(socket.socket().send(echoRequest(socket.identifier(), 1), c.to, 1s));
        EXPECT_TRUE(error) << c.what;
        // A timeout would mean that the send waited out its second instead of being refused.
        EXPECT_NE(error, std::errc::timed_out) << c.what;
    }
}

// ICMP errors are dropped, and the error they leave pending on the socket must not fail
// the next send, even before the main loop has read them.
TEST_F(IcmpSocketTest, AnIcmpErrorDoesNotFailTheNextSend)
{
    EchoSocket socket(0x4b70);
    ASSERT_EQ(socket.sendEcho(peer::hostUnreachable, 1), std::error_code());
    // The main loop does not run here, so the error from the first peer is still pending on the
    // socket at the next send.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(socket.sendEcho(peer::promptReply, 2), std::error_code());
    ASSERT_TRUE(socket.awaitArrivals(1));
    runMainLoopFor(0.1);
    ASSERT_EQ(socket.arrivals().size(), 1u);
    EXPECT_EQ(Datagram(socket.arrivals()[0].datagram).source(), peer::promptReply.address());
}

TEST_F(IcmpSocketTest, CreatingFailsWhereEchoSocketsAreNotAllowed)
{
    const char* const setting = "/proc/sys/net/ipv4/ping_group_range";
    std::string allowed;
    // Kept to be written back. Were it empty there would be nothing to restore, hence the
    // assertion before the setting is touched.
    std::getline(std::ifstream(setting), allowed);
    ASSERT_FALSE(allowed.empty());
    // The range runs from low to high, so "1 0" holds no group. The temporary stream closes at the
    // end of the statement, which puts the text in place before create runs.
    std::ofstream(setting) << "1 0"; // no group, as outside the test bed
    const auto created = PingSocket::create([](auto) {});
    // Restored before any assertion on the result, since a failed ASSERT returns at once and would
    // leave later tests unable to create sockets.
    std::ofstream(setting) << allowed;
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), std::errc::permission_denied);
    EXPECT_TRUE(PingSocket::create([](auto) {}).has_value());
}

} // namespace
} // namespace kelo::test
