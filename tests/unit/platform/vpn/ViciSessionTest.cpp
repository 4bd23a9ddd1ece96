// A VICI session against a peer of the test's own on a unix socket: what it makes of each
// kind of answer, of no answer, of no daemon, and where it finds the socket.
#include "ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "ViciPeer.h"
#include "platform/vpn/charon/ViciSession.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

using namespace kelo::platform;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = ViciSession::Clock;

namespace {

ViciPacket response(ViciSection message)
{
    return { ViciPacketType::CommandResponse, "", std::move(message) };
}

ViciPacket unnamed(ViciPacketType type)
{
    return { type, "", {} };
}

ViciPacket event(std::string name, ViciSection message)
{
    return { ViciPacketType::Event, std::move(name), std::move(message) };
}

// Checks only a part of the description. The ASSERT returns from this helper alone, so the calling
// test goes on after a failure.
template<typename T>
void expectFailure(const std::expected<T, VPNError>& outcome, const std::string& fault)
{
    ASSERT_FALSE(outcome.has_value()) << "expected: " << fault;
    EXPECT_EQ(outcome.error().code, VPNErrorCode::ConnectionFailed);
    EXPECT_NE(outcome.error().description.find(fault), std::string::npos) << outcome.error().description;
}

void expectPacket(const ViciPacket& packet, ViciPacketType type, const std::string& name, const ViciSection& message = {})
{
    EXPECT_EQ(packet.type, type);
    EXPECT_EQ(packet.name, name);
    EXPECT_EQ(packet.message, message);
}

// A socket file whose listener's backlog (of one) is taken by a connection nobody accepts.
struct FullBacklog {
    // With a backlog of 0 Linux still queues one connection, so this connect succeeds without an
    // accept and the next client finds the queue full.
    explicit FullBacklog(const std::filesystem::path& socket)
        : listener(boundUnixSocket(socket))
        , waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // copy writes no terminating zero; the cleared address and the byte left free at its end
        // supply it.
        socket.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (::listen(listener, 0) != 0 || ::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            throw std::system_error(errno, std::generic_category(), "filling the backlog");
    }
    ~FullBacklog()
    {
        ::close(waiting);
        ::close(listener);
    }

    int listener;
    int waiting;
};

} // namespace

TEST(ViciSession, RequestMakesOfEachAnswerWhatItMeans)
{
    const auto accepted = ViciSection().add("success", "yes").add("loaded", "kelo");
    const auto refusal = ViciSection().add("success", "no").add("errmsg", "peer not found");
    // A row with a `result` expects exactly that section, the others an error that contains
    // `fault`. 00 08 00 01 is a length of 524289 with no body behind it, so the session has to
    // refuse it on the prefix alone. substr(0, 9) leaves the prefix and 5 bytes of body, fewer
    // than the prefix promises. `never answers` has to wait out its deadline, so it gets a short
    // one.
    const struct {
        const char* label;
        std::string answer;
        std::optional<ViciSection> result; // else the error names `fault`
        const char* fault = "";
        bool checkSuccess = true;
        bool hangUp = false;
        std::chrono::milliseconds deadline = 5000ms;
    } cases[] = {
        { "accepted", encoded(response(accepted)), accepted },
        { "events before the answer are passed over", encoded(event("log", ViciSection().add("msg", "hi"))) + encoded(response(accepted)), accepted },
        { "refused with its reason", encoded(response(refusal)), {}, "refused load-conn: peer not found" },
        { "refused without a reason", encoded(response(ViciSection().add("success", "no"))), {}, "refused load-conn: no reason given" },
        { "no success at all", encoded(response({})), {}, "refused load-conn" },
        { "a refusal is the answer when success is not checked", encoded(response(refusal)), refusal, "", false },
        { "unknown command", encoded(unnamed(ViciPacketType::CommandUnknown)), {}, "does not know the command load-conn" },
        { "a packet out of place", encoded(unnamed(ViciPacketType::EventConfirm)), {}, "answered load-conn with a packet of type 5" },
        { "a length one past the limit", "\x00\x08\x00\x01"s, {}, "sent a packet of 524289 bytes, more than the 524288 allowed" },
        { "the largest length", "\xff\xff\xff\xff"s, {}, "sent a packet of 4294967295 bytes" },
        { "malformed", "\x00\x00\x00\x01\x09"s, {}, "sent a malformed packet: the packet type 9 is unknown" },
        { "hangs up in the middle of an answer", encoded(response(accepted)).substr(0, 9), {}, "closed the connection in the middle of an answer", true, true },
        { "hangs up without an answer", "", {}, "closed the connection in the middle of an answer", true, true },
        { "never answers", "", {}, "did not answer", true, false, 300ms },
    };
    const auto request = ViciSection().add("name", "kelo").add("secret", "\0s3cret\0"s);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory directory;
        const auto socket = directory.path() / "charon.vici";
        // With an empty answer the peer reads the request and sends nothing; `hangUp` then decides
        // whether the client meets a closed connection or silence.
        ViciPeer peer(socket, { { c.answer }, c.hangUp });
        {
            // The block ends the session before `received` joins the peer's thread, which, unless
            // it hangs up itself, goes on reading until the client's end closes or its patience
            // runs out.
            auto session = ViciSession::open(socket.string(), Clock::now() + c.deadline);
            ASSERT_TRUE(session.has_value()) << session.error().description;
            const auto answer = session->request("load-conn", request, c.checkSuccess);
            if (c.result) {
                ASSERT_TRUE(answer.has_value()) << answer.error().description;
                EXPECT_EQ(*answer, *c.result);
            } else {
                expectFailure(answer, c.fault);
                EXPECT_NE(answer.error().description.find(socket.string()), std::string::npos);
            }
        }
        // One packet and no more, in the failing cases too: the session must not repeat the
        // request or send anything after it.
        ASSERT_EQ(peer.received().size(), 1u);
        expectPacket(peer.received()[0], ViciPacketType::CommandRequest, "load-conn", request);
    }
}

TEST(ViciSession, StreamedRequestCollectsTheEventsBeforeTheAnswer)
{
    TemporaryDirectory directory;
    const auto socket = directory.path() / "charon.vici";
    const auto first = ViciSection().addSection("kelo", ViciSection().add("state", "CONNECTING"));
    const auto second = ViciSection().addSection("kelo", ViciSection().add("state", "ESTABLISHED"));
    const auto confirm = encoded(unnamed(ViciPacketType::EventConfirm));
    // One answer for each packet the client sends: registration, command, unregistration. The
    // second holds two events and the response in one write, so the session has to part them by
    // their length prefixes.
    ViciPeer peer(socket, { { confirm, encoded(event("list-sa", first)) + encoded(event("list-sa", second)) + encoded(response({})), confirm } });
    const auto filter = ViciSection().add("ike", "kelo");
    {
        auto session = ViciSession::open(socket.string(), Clock::now() + 5s);
        ASSERT_TRUE(session.has_value()) << session.error().description;
        const auto events = session->streamedRequest("list-sas", "list-sa", filter);
        ASSERT_TRUE(events.has_value()) << events.error().description;
        // The events come back in the order they were sent. The response that ends them is not
        // among them, and it needs no `success` entry.
        EXPECT_EQ(*events, (std::vector { first, second }));
    }
    const auto& received = peer.received();
    // Registering has to come before the command, or events could be missed, and unregistering
    // after its answer.
    ASSERT_EQ(received.size(), 3u);
    expectPacket(received[0], ViciPacketType::EventRegister, "list-sa");
    expectPacket(received[1], ViciPacketType::CommandRequest, "list-sas", filter);
    expectPacket(received[2], ViciPacketType::EventUnregister, "list-sa");
}

TEST(ViciSession, StreamedRequestFailsWhenTheDaemonDoesNotPlayAlong)
{
    const auto confirm = encoded(unnamed(ViciPacketType::EventConfirm));
    // The last answer of each row is the one that goes wrong. A `log` event, which request()
    // passes over, is a fault here, and a refused unregistration fails the whole call although the
    // command itself was answered.
    const struct {
        const char* label;
        std::vector<std::string> answers;
        const char* fault;
    } cases[] = {
        { "registration refused", { encoded(unnamed(ViciPacketType::EventUnknown)) }, "does not offer the event list-sa" },
        { "unknown command", { confirm, encoded(unnamed(ViciPacketType::CommandUnknown)) }, "does not know the command list-sas" },
        { "an event of another name", { confirm, encoded(event("log", {})) }, "answered list-sas with a packet of type 7" },
        { "unregistration refused", { confirm, encoded(response({})), encoded(unnamed(ViciPacketType::EventUnknown)) }, "does not offer the event list-sa" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory directory;
        const auto socket = directory.path() / "charon.vici";
        ViciPeer peer(socket, { c.answers });
        // Declared after the peer, so the session is destroyed first and the peer's destructor
        // does not wait for a client that is still there.
        auto session = ViciSession::open(socket.string(), Clock::now() + 5s);
        ASSERT_TRUE(session.has_value()) << session.error().description;
        expectFailure(session->streamedRequest("list-sas", "list-sa"), c.fault);
    }
}

TEST(ViciSession, NoDaemonListeningIsNotRunning)
{
    // The four states must give the same error although their causes differ: the first has no file
    // to connect to, while in the others the file exists but the system refuses the connection.
    const struct {
        const char* label;
        std::function<int(const std::filesystem::path&)> make; // answers a descriptor to close after
    } cases[] = {
        { "no socket file", [](const auto&) { return -1; } },
        { "bound, not listening", [](const auto& socket) { return boundUnixSocket(socket); } },
        { "left from a closed listener", [](const auto& socket) {
             // Closing a unix socket leaves its file behind, so the path exists with nobody
             // listening.
             const int listener = boundUnixSocket(socket);
             ::listen(listener, 1);
             ::close(listener);
             return -1;
         } },
        { "a regular file", [](const auto& socket) {
             std::ofstream(socket) << "not a socket";
             return -1;
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory directory;
        const auto socket = directory.path() / "charon.vici";
        const int keep = c.make(socket);
        expectFailure(ViciSession::open(socket.string(), Clock::now() + 5s), "at " + socket.string() + " is not running");
        // Closed only after the attempt: any earlier, and `bound, not listening` would turn into
        // the case of a closed socket.
        if (keep >= 0)
            ::close(keep);
    }
}

TEST(ViciSession, APathTooLongForASocketIsRefused)
{
    // The path has 205 characters, while sun_path holds 108 bytes on Linux. It must be refused
    // rather than cut, since a shortened path could name another socket.
    expectFailure(ViciSession::open("/tmp/" + std::string(200, 'x'), Clock::now() + 5s), "is longer than a socket path may be");
}

TEST(ViciSession, ADaemonThatNeverTakesTheConnectionFailsByTheDeadline)
{
    TemporaryDirectory directory;
    const auto socket = directory.path() / "charon.vici";
    FullBacklog backlog(socket);

    // Nobody accepts during the attempt, so the queue stays full and only the deadline can end the
    // wait.
    expectFailure(ViciSession::open(socket.string(), Clock::now() + 300ms), "did not take the connection in time");
}

TEST(ViciSession, ADaemonThatTakesTheConnectionLateIsTalkedTo)
{
    TemporaryDirectory directory;
    const auto socket = directory.path() / "charon.vici";
    FullBacklog backlog(socket);
    const auto accepted = ViciSection().add("success", "yes");
    std::thread daemon([&] {
        std::this_thread::sleep_for(100ms); // the client meets a full backlog first
        // The first accept takes the connection that filled the backlog and so makes room for the
        // client, which the second accept then gets.
        const int waiting = acceptConnection(backlog.listener);
        const int ours = acceptConnection(backlog.listener);
        if (ours >= 0 && readPacket(ours))
            writeAll(ours, encoded(response(accepted)));
        ::close(ours);
        ::close(waiting);
    });

    auto session = ViciSession::open(socket.string(), Clock::now() + 5s);
    // Starts as an error, so there is a value to hold when the session could not be opened and no
    // request is made.
    std::expected<ViciSection, VPNError> answer = std::unexpected(VPNError {});
    if (session)
        answer = session->request("version");
    // Joined before the first ASSERT: an early return with the thread still joinable would end the
    // whole program. If no client comes, the thread gives up by itself when acceptConnection runs
    // out of patience.
    daemon.join();
    ASSERT_TRUE(session.has_value()) << session.error().description;
    ASSERT_TRUE(answer.has_value()) << answer.error().description;
    EXPECT_EQ(*answer, accepted);
}

TEST(ViciSession, ASocketWeMayNotOpenIsReportedAsSuch)
{
    TemporaryDirectory directory;
    const auto socket = directory.path() / "charon.vici";
    const int listener = boundUnixSocket(socket);
    // Somebody is listening, so a failure cannot be put down to a missing daemon.
    ASSERT_EQ(::listen(listener, 1), 0);
    using std::filesystem::perms;
    // Others may pass through this directory, so it is the mode of the socket file that refuses
    // them: on Linux, connecting needs write permission on it.
    std::filesystem::permissions(directory.path(), perms::owner_all | perms::group_exec | perms::others_exec);
    std::filesystem::permissions(socket, perms::owner_read | perms::owner_write);

    // Root may open any socket: the attempt is made by a child that is nobody.
    constexpr int cannotDrop = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The groups go first and the user last, because a process that has given up root may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(cannotDrop);
        const auto session = ViciSession::open(socket.string(), Clock::now() + 5s);
        // The child reports through its exit status alone: 0 for the expected refusal, 1 for
        // another outcome, 77 when it could not change user. _exit runs no destructors or exit
        // handlers, so nothing the parent still owns, such as the directory, is torn down twice.
        const bool refused = !session && session.error().code == VPNErrorCode::ConnectionFailed
            && session.error().description.find("may not be opened by this user") != std::string::npos;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(listener);
    // A child killed by a signal has no exit status to read, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    // Has to precede the check for 0, or a run without root's rights would fail instead of being
    // skipped.
    if (WEXITSTATUS(status) == cannotDrop)
        GTEST_SKIP() << "cannot become uid/gid 65534 here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child met another outcome than 'may not be opened'";
}

TEST(ViciSession, SocketPathComesFromTheConfiguredLocation)
{
    const struct {
        std::optional<std::string> configured;
        std::optional<std::string> path; // else the error names `fault`
        const char* fault = "";
    } cases[] = {
        { std::nullopt, "/var/run/charon.vici" },
        { "", "/var/run/charon.vici" },
        { "/run/strongswan/charon.vici", "/run/strongswan/charon.vici" },
        { "relative.vici", "relative.vici" },
        { "unix:///run/strongswan/charon.vici", "/run/strongswan/charon.vici" },
        { "tcp://127.0.0.1:4502", {}, "only a path or a unix:// URI" },
        { "unix://", {}, "names no socket path" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured.value_or("(unset)"));
        const auto path = ViciSocketLocation { c.configured }.path();
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << path.error().description;
            EXPECT_EQ(*path, *c.path);
        } else {
            expectFailure(path, c.fault);
        }
    }
}

// What the program reads at start-up: KELO_VICI_SOCKET as it is set, or none.
TEST(ViciSession, TheProgramsLocationIsKELO_VICI_SOCKET)
{
    // The URI must come back whole, prefix included: fromEnvironment only reads the variable, and
    // taking the text apart is left to path(). An unset variable must come back as no value.
    for (const std::optional<std::string>& configured : { std::optional<std::string>(), std::optional<std::string>("unix:///run/x.vici") }) {
        ScopedEnvironment environment("KELO_VICI_SOCKET", configured);
        EXPECT_EQ(ViciSocketLocation::fromEnvironment().configured, configured);
    }
}

TEST(ViciSession, OpeningWithoutAPathUsesTheConfiguredSocket)
{
    TemporaryDirectory directory;
    const auto socket = directory.path() / "charon.vici";
    ViciPeer peer(socket, { { encoded(response(ViciSection().add("success", "yes"))) } });
    // The location holds a URI while the peer listens at the plain path, so the two meet only if
    // open resolves the location first.
    auto session = ViciSession::open(ViciSocketLocation { "unix://" + socket.string() });
    ASSERT_TRUE(session.has_value()) << session.error().description;
    EXPECT_TRUE(session->request("version").has_value());
}
