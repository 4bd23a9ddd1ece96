// The charon tunnel against a VICI peer of the test's own, a recording keychain and a
// resolver of the test's own (no DNS is asked): the requests a start, a stop and a removal send
// and what they make of refusals, what a start refuses before asking the daemon and why, and
// how the daemon's IKE SAs become the status and the connected date.
#include "support/RecordingKeychain.h"
#include "support/TemporaryDirectory.h"
#include "ViciPeer.h"
#include "keyring/Bytes.h"
#include "platform/vpn/charon/CharonConnection.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo::platform {

// Readable failure messages for the messages compared below.
void PrintTo(const ViciSection& section, std::ostream* out)
{
    *out << "{ ";
    for (const auto& entry : section.entries) {
        *out << entry.name << " ";
        if (const auto* value = std::get_if<std::string>(&entry.value))
            *out << '"' << *value << "\" ";
        else if (const auto* list = std::get_if<std::vector<std::string>>(&entry.value)) {
            *out << "[ ";
            for (const auto& item : *list)
                *out << '"' << item << "\" ";
            *out << "] ";
        } else {
            // The variant's other two alternatives are ruled out above, so this get cannot throw.
            // A nested section goes through the same function and prints as braces within braces,
            // however deep the message is.
            PrintTo(std::get<ViciSection>(entry.value), out);
        }
    }
    *out << "} ";
}

} // namespace kelo::platform

namespace {

using namespace kelo::platform;
using namespace std::string_literals;
using kelo::test::bytesOf;
using kelo::test::RecordingKeychain;
using Script = ViciPeer::Script;

// These values feed both the configuration handed to the connection and the packets expected from
// it, so changing one here changes both sides of every comparison alike.
const std::string userName = "alice";
const std::string remoteIdentifier = "vpn.kelo.example";
const std::string serverAddress = "198.18.10.1";
// The s suffix keeps all 11 bytes. As a plain literal the string would end at the NUL, after "pa",
// and the test would no longer show that such a byte survives the way to the daemon.
const std::string secret = "pa\0ss w\xc3\xb6rd"s; // any bytes travel as they are
const auto passwordReference = bytesOf("/org/freedesktop/secrets/collection/login/7");

// A configuration that passes the checks of a start. Tests begin from it and change one thing, so
// a refusal can be put down to that change alone.
VPNConfiguration connectable(const std::string& address = serverAddress)
{
    VPNProtocolIKEv2 protocol;
    protocol.username = userName;
    protocol.remoteIdentifier = remoteIdentifier;
    protocol.serverAddress = address;
    protocol.passwordReference = passwordReference;
    // Together with the extended authentication below, this is the combination a start accepts.
    // Setting Certificate or SharedSecret, or turning the extended authentication off, is refused
    // in the table of unusable configurations.
    protocol.authenticationMethod = IKEv2AuthenticationMethod::None;
    protocol.useExtendedAuthentication = true;
    return { "Kelo", protocol, true };
}

// Encodes a daemon's reply into the bytes a script plays back. A command response carries no name,
// so the peer's answers are matched to requests by their order alone.
std::string answer(ViciSection message)
{
    return encoded({ ViciPacketType::CommandResponse, "", std::move(message) });
}

const std::string accepted = answer(ViciSection().add("success", "yes"));

// A refusal is an ordinary command response whose success is "no", not a packet type of its own.
// The reason travels in errmsg, and it is this text that expectError looks for in the description
// of the resulting error.
std::string refused(const std::string& reason)
{
    return answer(ViciSection().add("success", "no").add("errmsg", reason));
}

// Builds the packet unencoded, because it is compared field by field with what the peer received
// and is never sent.
ViciPacket request(std::string command, ViciSection message)
{
    return { ViciPacketType::CommandRequest, std::move(command), std::move(message) };
}

// The owner is the same user name that loadConn gives as eap_id. That is how the daemon pairs the
// secret with the connection, so the two have to change together.
const ViciPacket loadShared = request("load-shared",
    ViciSection().add("id", "kelo-password").add("type", "EAP").add("data", secret).addList("owners", { userName }));

// The connection expected for an address. The address appears just once, in remote_addrs, exactly
// as configured; the identity the server has to prove is remoteIdentifier and does not follow the
// address.
ViciPacket loadConn(const std::string& address = serverAddress)
{
    const auto local = ViciSection().add("auth", "eap-mschapv2").add("id", userName).add("eap_id", userName);
    const auto remote = ViciSection().add("auth", "pubkey").add("id", remoteIdentifier);
    // With start_action "none" loading the connection does not bring it up, so a successful start
    // needs the separate initiate request as its last step.
    const auto child = ViciSection().addList("remote_ts", { "0.0.0.0/0" }).add("start_action", "none");
    return request("load-conn", ViciSection().addSection("kelo", ViciSection()
        .add("version", "2")
        .addList("remote_addrs", { address })
        .addList("vips", { "0.0.0.0" })
        .add("dpd_delay", "10s")
        .addSection("local", local)
        .addSection("remote", remote)
        .addSection("children", ViciSection().addSection("kelo", child))));
}

const ViciPacket initiate = request("initiate", ViciSection().add("child", "kelo").add("ike", "kelo").add("timeout", "-1"));
const ViciPacket terminateStop = request("terminate", ViciSection().add("ike", "kelo").add("timeout", "-1"));
// Differs from the terminate of a stop only by force, so comparing the packets is enough to tell
// which of the two was asked for.
const ViciPacket terminateRemoval = request("terminate", ViciSection().add("ike", "kelo").add("force", "yes").add("timeout", "-1"));
const ViciPacket getShared = request("get-shared", {});
const ViciPacket getConns = request("get-conns", {});
const ViciPacket unloadConn = request("unload-conn", ViciSection().add("name", "kelo"));
const ViciPacket unloadShared = request("unload-shared", ViciSection().add("id", "kelo-password"));

// Compares type, name and message of each packet in order. The sizes are asserted first, since the
// loop indexes both lists; on a mismatch the names received are listed, with the type's number for
// a packet that has no name. The assertion leaves only this helper, so the calling test carries
// on.
void expectPackets(const std::vector<ViciPacket>& received, const std::vector<ViciPacket>& expected)
{
    std::string names;
    for (const auto& packet : received)
        names += " " + (packet.name.empty() ? std::to_string(int(packet.type)) : packet.name);
    ASSERT_EQ(received.size(), expected.size()) << "received:" << names;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i) + " " + expected[i].name);
        EXPECT_EQ(received[i].type, expected[i].type);
        EXPECT_EQ(received[i].name, expected[i].name);
        EXPECT_EQ(received[i].message, expected[i].message);
    }
}

// The outcome must be known to hold an error before error() is read, hence the assertion first.
// The fault is matched as a part of the description, so the wording around it may change without
// breaking the tests.
void expectError(const std::expected<void, VPNError>& outcome, VPNErrorCode code, const std::string& fault)
{
    ASSERT_FALSE(outcome.has_value()) << "expected: " << fault;
    EXPECT_EQ(outcome.error().code, code) << outcome.error().description;
    EXPECT_NE(outcome.error().description.find(fault), std::string::npos) << outcome.error().description;
}

// The connection gets its configuration and its name answers through lambdas that capture the
// fixture, and shares the keychain by pointer. A test can therefore change any of them between two
// starts without building a new connection. The initializers of socket and connection use members
// declared above them, so that order must be kept.
class CharonConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The keychain answers for the reference connectable() carries. Without this entry a start
        // would end like the case of a password the keychain does not know.
        keychain->values[passwordReference] = bytesOf(secret);
    }

    // A daemon holding `conversations`, one per connection, in place of the one before.
    ViciPeer& daemon(std::vector<Script> conversations)
    {
        // The old peer goes first, then its socket file, so that the new one finds the path free.
        // Removing a path that does not exist is no error, which covers the first call. The
        // reference returned is good only until the next call, which destroys the peer it names.
        m_peer.reset();
        std::filesystem::remove(socket);
        return m_peer.emplace(socket, std::move(conversations));
    }

    TemporaryDirectory directory;
    // Only the path is settled here. No one listens at it until a test calls daemon(), and the
    // test without a daemon relies on that.
    const std::filesystem::path socket = directory.path() / "charon.vici";
    const std::shared_ptr<RecordingKeychain> keychain = std::make_shared<RecordingKeychain>();
    // Optional so that a test can empty it to stand for no configuration being loaded.
    std::optional<VPNConfiguration> configuration = connectable();
    // The resolver: the answer for each name set here, the server's address for any other.
    std::map<std::string, std::expected<std::vector<SocketAddressRecord>, StreamError>> nameAnswers;
    std::vector<std::string> lookedUp() const
    {
        // Returns a copy made under the lock, because the list is filled on another thread than
        // the test's own.
        std::scoped_lock lock(m_lookupLock);
        return m_lookedUp;
    }
    // The names this test's packets carry; the watch of the daemon is kept out of the
    // conversations (it finds no daemon).
    CharonConnection connection { [this] { return configuration; }, ViciSocketLocation { socket.string() }, keychain,
        CharonNames { "kelo", "kelo-password" }, [] {
        return std::expected<ViciSession, VPNError>(std::unexpected(VPNError { VPNErrorCode::ConnectionFailed, "not watched",
            VPNFailureReason::ServiceNotRunning }));
    }, [this](const std::string& host) { return lookUp(host); } };

private:
    // Called on the check's thread of its own.
    std::expected<std::vector<SocketAddressRecord>, StreamError> lookUp(const std::string& host)
    {
        std::scoped_lock lock(m_lookupLock);
        // Noted before the answer is chosen, so a name counts as looked up even when the lookup
        // fails.
        m_lookedUp.push_back(host);
        const auto answer = nameAnswers.find(host);
        if (answer != nameAnswers.end())
            return answer->second;
        // The same address as serverAddress, so a name without an entry in nameAnswers resolves
        // and lets the start go on.
        return std::vector<SocketAddressRecord> { ipv4AddressRecord({ 198, 18, 10, 1 }) };
    }

    std::optional<ViciPeer> m_peer;
    mutable std::mutex m_lookupLock;
    std::vector<std::string> m_lookedUp;
};

} // namespace

TEST_F(CharonConnectionTest, StartHandsOverTheSecretAndTheConnectionThenInitiates)
{
    // The braces nest as the list of conversations, one script, and that script's answers. Here
    // one connection gets three answers, one for each of the three requests expected below.
    auto& peer = daemon({ { { accepted, accepted, accepted } } });

    const auto started = connection.startVPNTunnel();

    ASSERT_TRUE(started.has_value()) << started.error().description;
    expectPackets(peer.received(), { loadShared, loadConn(), initiate });
}

// The secret is unloaded only if the daemon had accepted it: a refused load-shared is followed by
// nothing, while a later refusal is followed by unload-shared. Without that the password would
// stay in the daemon after a start that came to nothing.
TEST_F(CharonConnectionTest, AFailedStartTakesTheSecretBack)
{
    // Each case lists as many answers as requests. In the last one the fourth answer serves
    // get-shared, asked because unload-shared was refused; its empty key list shows the secret
    // gone, and the error told is still the one from load-conn rather than "no such secret".
    const struct {
        const char* label;
        std::vector<std::string> answers;
        std::vector<ViciPacket> sent;
    } cases[] = {
        { "the secret refused: nothing was handed over", { refused("the daemon says no") }, { loadShared } },
        { "the connection refused", { accepted, refused("the daemon says no"), accepted }, { loadShared, loadConn(), unloadShared } },
        { "the initiation refused", { accepted, accepted, refused("the daemon says no"), accepted },
            { loadShared, loadConn(), initiate, unloadShared } },
        { "taking the secret back refused too: the start's own refusal is told",
            { accepted, refused("the daemon says no"), refused("no such secret"), answer(ViciSection().addList("keys", {})) },
            { loadShared, loadConn(), unloadShared, request("get-shared", {}) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new peer but the same connection object, so the loop also shows that a
        // failed start does not stand in the way of the next one.
        auto& peer = daemon({ { c.answers } });

        expectError(connection.startVPNTunnel(), VPNErrorCode::ConnectionFailed, "the daemon says no");
        expectPackets(peer.received(), c.sent);
    }
}

TEST_F(CharonConnectionTest, StartRefusesWhatItCannotUseBeforeAnyRequest)
{
    // Applies the change to a fresh copy each time, so no case inherits the fault of another.
    const auto with = [](auto change) {
        std::optional<VPNConfiguration> configuration = connectable();
        change(*configuration);
        return configuration;
    };
    const auto withProtocol = [&](auto change) { return with([&](VPNConfiguration& c) { change(*c.protocolConfiguration); }); };
    const auto withAddress = [&](std::optional<std::string> address) {
        return withProtocol([&](VPNProtocolIKEv2& p) { p.serverAddress = address; });
    };
    // The ending shared by the address cases. The "%any" case puts the quoted address in front of
    // it, which checks that the message names the value it refuses.
    const std::string noAddress = "is not a host name or an IP address";
    const std::string otherAuthentication = "asks for an authentication other than user name and password";
    const struct {
        const char* label;
        std::optional<VPNConfiguration> configuration;
        VPNErrorCode code;
        std::string fault;
    } cases[] = {
        { "no configuration", std::nullopt, VPNErrorCode::ConfigurationInvalid, "No VPN configuration is loaded" },
        { "no protocol settings", with([](VPNConfiguration& c) { c.protocolConfiguration.reset(); }), VPNErrorCode::ConfigurationInvalid,
            "No VPN configuration is loaded" },
        { "not enabled", with([](VPNConfiguration& c) { c.enabled = false; }), VPNErrorCode::ConfigurationDisabled, "is not enabled" },
        { "a certificate", withProtocol([](VPNProtocolIKEv2& p) { p.authenticationMethod = IKEv2AuthenticationMethod::Certificate; }),
            VPNErrorCode::ConfigurationInvalid, otherAuthentication },
        { "a shared secret", withProtocol([](VPNProtocolIKEv2& p) { p.authenticationMethod = IKEv2AuthenticationMethod::SharedSecret; }),
            VPNErrorCode::ConfigurationInvalid, otherAuthentication },
        { "no extended authentication", withProtocol([](VPNProtocolIKEv2& p) { p.useExtendedAuthentication = false; }),
            VPNErrorCode::ConfigurationInvalid, otherAuthentication },
        { "no remote identifier", withProtocol([](VPNProtocolIKEv2& p) { p.remoteIdentifier.reset(); }), VPNErrorCode::ConfigurationInvalid,
            "has no remote identifier" },
        { "an empty remote identifier", withProtocol([](VPNProtocolIKEv2& p) { p.remoteIdentifier = ""; }), VPNErrorCode::ConfigurationInvalid,
            "has no remote identifier" },
        { "no server address", withAddress(std::nullopt), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "an empty server address", withAddress(""), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "any address", withAddress("%any"), VPNErrorCode::ConfigurationInvalid, "\"%any\" " + noAddress },
        { "a subnet", withAddress("10.0.0.0/8"), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "the unspecified IPv4 address", withAddress("0.0.0.0"), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "the unspecified IPv6 address", withAddress("::"), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "a list", withAddress("a.example,b.example"), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "a range", withAddress("10.0.0.1-10.0.0.9"), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "an IPv6 range", withAddress("2001:db8::1-2001:db8::9"), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "two words", withAddress("host name"), VPNErrorCode::ConfigurationInvalid, noAddress },
        // The daemon would read only what comes before the NUL.
        { "a NUL in the address", withAddress(std::string("198.18.10.1\0.example", 20)), VPNErrorCode::ConfigurationInvalid, noAddress },
        { "a NUL in the user name", withProtocol([](VPNProtocolIKEv2& p) { p.username = std::string("us\0er", 5); }),
            VPNErrorCode::ConfigurationInvalid, "user name holds a NUL character" },
        { "a password the keychain does not know", withProtocol([](VPNProtocolIKEv2& p) { p.passwordReference = bytesOf("stale"); }),
            VPNErrorCode::ConfigurationInvalid, "The VPN password cannot be read from the keychain" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        configuration = c.configuration;
        auto& peer = daemon({}); // takes connections, answers nothing

        expectError(connection.startVPNTunnel(), c.code, c.fault);
        // The empty list is the point of the test: a refusal that came only after load-shared
        // would give an error too, but would have handed over the password by then.
        expectPackets(peer.received(), {});
    }
}

TEST_F(CharonConnectionTest, StartTakesAHostNameOrAnIPAddress)
{
    // Two names and two literal addresses, one of them IPv6. Each pass has its own peer, while the
    // list of lookups grows over all four.
    for (const std::string address : { "vpn.example.net", "vpn-1.example.net", "198.18.10.1", "2001:db8::1" }) {
        SCOPED_TRACE(address);
        configuration = connectable(address);
        auto& peer = daemon({ { { accepted, accepted, accepted } } });

        const auto started = connection.startVPNTunnel();

        ASSERT_TRUE(started.has_value()) << started.error().description;
        expectPackets(peer.received(), { loadShared, loadConn(address), initiate });
    }
    // The daemon is handed the name as it is; only the names were looked up first.
    EXPECT_EQ(lookedUp(), (std::vector<std::string> { "vpn.example.net", "vpn-1.example.net" }));
}

TEST_F(CharonConnectionTest, AServerNameThatDoesNotExistRefusesTheStartBeforeAnyRequest)
{
    const struct {
        const char* label;
        int answer;
        bool refused;
    } cases[] = {
        { "no such name", EAI_NONAME, true },
        // Not knowing is not "not found" (ServerNameTest has every answer): the daemon tries.
        { "no DNS server answered", EAI_AGAIN, false },
    };
    configuration = connectable("vpn.example.net");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        nameAnswers["vpn.example.net"] = std::unexpected(StreamError { StreamError::NetDB, c.answer });
        // The peer is given answers only where the start is expected to get as far as the daemon.
        // In the refused case no script exists for a connection.
        auto& peer = c.refused ? daemon({}) : daemon({ { { accepted, accepted, accepted } } });

        const auto started = connection.startVPNTunnel();

        if (c.refused) {
            expectError(started, VPNErrorCode::ConnectionFailed, "The VPN server name \"vpn.example.net\" was not found");
            expectPackets(peer.received(), {});
            // The reason of the refusal is kept after the call has returned, so that it can still
            // be asked for later. The assertion guards the access on the next line.
            ASSERT_TRUE(connection.lastFailure().has_value());
            EXPECT_EQ(connection.lastFailure()->reason, VPNFailureReason::ServerNameNotFound);
        } else {
            ASSERT_TRUE(started.has_value()) << started.error().description;
            expectPackets(peer.received(), { loadShared, loadConn("vpn.example.net"), initiate });
        }
    }
}

// Why a password cannot be read is TunnelPasswordTest's; here, that the reason is the start's.
TEST_F(CharonConnectionTest, ALockedKeyringRefusesTheStartBeforeAnyRequest)
{
    // The password is still stored under its reference, so the start fails because of the lock and
    // not because the entry is missing.
    keychain->failure = KeychainError::Locked;
    auto& peer = daemon({}); // takes connections, answers nothing

    const auto started = connection.startVPNTunnel();

    expectError(started, VPNErrorCode::ConfigurationInvalid, "the keyring is locked");
    // The code is the same ConfigurationInvalid that an unknown password gives. Only the reason
    // tells a locked keyring apart, so both the returned error and the remembered failure must
    // carry it.
    EXPECT_EQ(started.error().reason, VPNFailureReason::KeyringLocked);
    expectPackets(peer.received(), {});
    ASSERT_TRUE(connection.lastFailure().has_value());
    EXPECT_EQ(connection.lastFailure()->reason, VPNFailureReason::KeyringLocked);
}

TEST_F(CharonConnectionTest, WithoutADaemonNothingRunsAndNothingNeedsStopping)
{
    // No one listens at the socket path: nothing of ours can be held there.
    EXPECT_TRUE(connection.stopVPNTunnel().has_value());
    EXPECT_TRUE(connection.removeFromService().has_value());
    // A start needs the daemon, so the missing listener that made the stop and the removal succeed
    // is an error here.
    expectError(connection.startVPNTunnel(), VPNErrorCode::ConnectionFailed, "is not running");
    // With no configuration the status is Invalid whether or not a daemon can be reached.
    configuration.reset();
    EXPECT_EQ(connection.status(), VPNStatus::Invalid);
}

// A refused terminate counts as done when the daemon says that no SA matched; any other refusal
// ends a stop at once. A refused unload is not yet a failure: the daemon is asked what it still
// holds, and that list decides. An accepted unload is taken at its word and not checked.
TEST_F(CharonConnectionTest, StopAndRemovalAnswerWhatTheDaemonHoldsAfterwards)
{
    const auto stop = [](CharonConnection& connection) { return connection.stopVPNTunnel(); };
    const auto removal = [](CharonConnection& connection) { return connection.removeFromService(); };
    // One section holds both lists, so the same answer serves get-shared and get-conns.
    const auto nothingHeld = ViciSection().addList("keys", {}).addList("conns", {});
    const auto secretHeld = ViciSection().addList("keys", { "kelo-password" });
    const auto connectionHeld = ViciSection().addList("keys", {}).addList("conns", { "kelo" });
    // A packet of another type than a refusal, without a message. It ends the removal after its
    // first request instead of letting it go on to the unloads.
    const auto unknown = encoded({ ViciPacketType::CommandUnknown, "", {} });
    // In the case of the connection still held, unload-conn is refused and unload-shared accepted.
    // Only get-conns follows, after both unloads, and since it lists "kelo" the removal fails with
    // that instead of with "busy".
    const struct {
        const char* label;
        std::function<std::expected<void, VPNError>(CharonConnection&)> action;
        std::vector<std::string> answers;
        std::vector<ViciPacket> sent;
        std::optional<std::string> fault; // none: success
    } cases[] = {
        { "stop with nothing running", stop, { refused("no matching SAs to terminate found"), accepted }, { terminateStop, unloadShared }, {} },
        { "stop, the secret already gone", stop, { accepted, refused("no such secret"), answer(nothingHeld) },
            { terminateStop, unloadShared, getShared }, {} },
        { "stop refused", stop, { refused("the daemon says no") }, { terminateStop }, "the daemon says no" },
        { "stop, the secret kept", stop, { accepted, refused("the daemon says no"), answer(secretHeld) },
            { terminateStop, unloadShared, getShared }, "the daemon says no" },
        { "removal with nothing held", removal,
            { refused("no matching SAs"), refused("no connection named 'kelo'"), refused("no such secret"), answer(nothingHeld), answer(nothingHeld) },
            { terminateRemoval, unloadConn, unloadShared, getShared, getConns }, {} },
        { "removal, the connection still held", removal, { accepted, refused("busy"), accepted, answer(connectionHeld) },
            { terminateRemoval, unloadConn, unloadShared, getConns }, "still holds the connection kelo" },
        { "removal from a daemon that knows no such commands", removal, std::vector<std::string>(1, unknown), { terminateRemoval },
            "does not know the command terminate" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto& peer = daemon({ { c.answers } });

        const auto outcome = c.action(connection);
        if (c.fault)
            expectError(outcome, VPNErrorCode::ConnectionFailed, *c.fault);
        else
            EXPECT_TRUE(outcome.has_value()) << outcome.error().description;
        expectPackets(peer.received(), c.sent);
    }
}

TEST_F(CharonConnectionTest, ADaemonThatStopsAnsweringCostsQueuedRequestsNoFurtherWait)
{
    // One script with an empty list of answers: the connection is taken and then stays silent,
    // unlike an empty list of conversations.
    auto& peer = daemon({ { {} } }); // takes the connection, never answers
    // Opened before the stop and closed after the removal, so both calls fall within one stretch
    // of waiting requests and the removal can profit from the silence the stop has already met.
    connection.unanswered().beginRequest(std::chrono::steady_clock::now());

    const auto first = connection.stopVPNTunnel();
    // Read only after the stop has returned, so its wait for the silent daemon is not counted.
    const auto before = std::chrono::steady_clock::now();
    const auto second = connection.removeFromService();
    const auto waited = std::chrono::steady_clock::now() - before;

    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().reason, VPNFailureReason::ServiceNotAnswering) << first.error().description;
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().reason, VPNFailureReason::ServiceNotAnswering);
    // Waiting again would take about the whole deadline, and giving up at once next to nothing.
    // Half of it separates the two with room for a slow machine.
    EXPECT_LT(waited, vpnServiceDeadline / 2) << "a request queued behind the silent one waited again";
    connection.unanswered().endRequest();
    static_cast<void>(peer);
}
