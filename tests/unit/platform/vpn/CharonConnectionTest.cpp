// The charon tunnel against a VICI peer of the test's own and a recording keychain: the
// requests a start, a stop and a removal send and what they make of refusals, what a start
// refuses before asking the daemon, and how the daemon's IKE SAs become the status and the
// connected date.
#include "RecordingKeychain.h"
#include "ScopedEnvironment.h"
#include "TemporaryDirectory.h"
#include "ViciPeer.h"
#include "keyring/Bytes.h"
#include "platform/vpn/charon/CharonConnection.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

#include <chrono>
#include <cstdint>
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

const std::string userName = "alice";
const std::string remoteIdentifier = "vpn.kelo.example";
const std::string serverAddress = "198.18.10.1";
const std::string secret = "pa\0ss w\xc3\xb6rd"s; // any bytes travel as they are
const auto passwordReference = bytesOf("/org/freedesktop/secrets/collection/login/7");

VPNConfiguration connectable(const std::string& address = serverAddress)
{
    VPNProtocolIKEv2 protocol;
    protocol.username = userName;
    protocol.remoteIdentifier = remoteIdentifier;
    protocol.serverAddress = address;
    protocol.passwordReference = passwordReference;
    protocol.authenticationMethod = IKEv2AuthenticationMethod::None;
    protocol.useExtendedAuthentication = true;
    return { "Kelo", protocol, true };
}

std::string answer(ViciSection message)
{
    return encoded({ ViciPacketType::CommandResponse, "", std::move(message) });
}

const std::string accepted = answer(ViciSection().add("success", "yes"));

std::string refused(const std::string& reason)
{
    return answer(ViciSection().add("success", "no").add("errmsg", reason));
}

// One IKE SA of the connection as a list-sa event carries it.
ViciSection ikeSA(const std::string& state, std::optional<std::int64_t> established = std::nullopt)
{
    ViciSection sa;
    sa.add("uniqueid", "7").add("version", "2").add("state", state);
    if (established)
        sa.add("established", std::to_string(*established));
    return ViciSection().addSection("kelo", std::move(sa));
}

// The answers to a list-sas that finds `sas`: the event registration confirmed, one list-sa
// event per SA before the command's answer, and the unregistration confirmed.
Script listing(const std::vector<ViciSection>& sas)
{
    const auto confirm = encoded({ ViciPacketType::EventConfirm, "", {} });
    std::string events;
    for (const auto& sa : sas)
        events += encoded({ ViciPacketType::Event, "list-sa", sa });
    return { { confirm, events + answer({}), confirm } };
}

ViciPacket request(std::string command, ViciSection message)
{
    return { ViciPacketType::CommandRequest, std::move(command), std::move(message) };
}

const ViciPacket loadShared = request("load-shared",
    ViciSection().add("id", "kelo-password").add("type", "EAP").add("data", secret).addList("owners", { userName }));

ViciPacket loadConn(const std::string& address = serverAddress)
{
    const auto local = ViciSection().add("auth", "eap-mschapv2").add("id", userName).add("eap_id", userName);
    const auto remote = ViciSection().add("auth", "pubkey").add("id", remoteIdentifier);
    const auto child = ViciSection().addList("remote_ts", { "0.0.0.0/0" }).add("start_action", "none");
    return request("load-conn", ViciSection().addSection("kelo", ViciSection()
        .add("version", "2")
        .addList("remote_addrs", { address })
        .addList("vips", { "0.0.0.0" })
        .addSection("local", local)
        .addSection("remote", remote)
        .addSection("children", ViciSection().addSection("kelo", child))));
}

const ViciPacket initiate = request("initiate", ViciSection().add("child", "kelo").add("ike", "kelo").add("timeout", "-1"));
const ViciPacket terminate = request("terminate", ViciSection().add("ike", "kelo").add("timeout", "-1"));
const ViciPacket unloadConn = request("unload-conn", ViciSection().add("name", "kelo"));
const ViciPacket unloadShared = request("unload-shared", ViciSection().add("id", "kelo-password"));

// What a status reading sends: list-sas of the connection, without waiting for the daemon's
// other work, between registering for and unregistering from its events.
const std::vector<ViciPacket> statusReading {
    { ViciPacketType::EventRegister, "list-sa", {} },
    request("list-sas", ViciSection().add("ike", "kelo").add("noblock", "yes")),
    { ViciPacketType::EventUnregister, "list-sa", {} },
};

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

void expectError(const std::expected<void, VPNError>& outcome, VPNErrorCode code, const std::string& fault)
{
    ASSERT_FALSE(outcome.has_value()) << "expected: " << fault;
    EXPECT_EQ(outcome.error().code, code) << outcome.error().description;
    EXPECT_NE(outcome.error().description.find(fault), std::string::npos) << outcome.error().description;
}

class CharonConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingKeychain::reset();
        RecordingKeychain::values[passwordReference] = bytesOf(secret);
    }

    // A daemon holding `conversations`, one per connection, in place of the one before.
    ViciPeer& daemon(std::vector<Script> conversations)
    {
        m_peer.reset();
        std::filesystem::remove(socket);
        return m_peer.emplace(socket, std::move(conversations));
    }

    TemporaryDirectory directory;
    const std::filesystem::path socket = directory.path() / "charon.vici";
    ScopedEnvironment daemonSocket { "KELO_VICI_SOCKET", socket.string() };
    std::optional<VPNConfiguration> configuration = connectable();
    CharonConnection connection { [this] { return configuration; } };

private:
    std::optional<ViciPeer> m_peer;
};

} // namespace

TEST_F(CharonConnectionTest, StartHandsOverTheSecretAndTheConnectionThenInitiates)
{
    auto& peer = daemon({ { { accepted, accepted, accepted } } });

    const auto started = connection.startVPNTunnel();

    ASSERT_TRUE(started.has_value()) << started.error().description;
    expectPackets(peer.received(), { loadShared, loadConn(), initiate });
}

TEST_F(CharonConnectionTest, AFailedStartTakesTheSecretBack)
{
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
            { accepted, refused("the daemon says no"), refused("no such secret") }, { loadShared, loadConn(), unloadShared } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto& peer = daemon({ { c.answers } });

        expectError(connection.startVPNTunnel(), VPNErrorCode::ConnectionFailed, "the daemon says no");
        expectPackets(peer.received(), c.sent);
    }
}

TEST_F(CharonConnectionTest, StartRefusesWhatItCannotUseBeforeAnyRequest)
{
    const auto with = [](auto change) {
        std::optional<VPNConfiguration> configuration = connectable();
        change(*configuration);
        return configuration;
    };
    const auto withProtocol = [&](auto change) { return with([&](VPNConfiguration& c) { change(*c.protocolConfiguration); }); };
    const auto withAddress = [&](std::optional<std::string> address) {
        return withProtocol([&](VPNProtocolIKEv2& p) { p.serverAddress = address; });
    };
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
        { "a password the keychain does not know", withProtocol([](VPNProtocolIKEv2& p) { p.passwordReference = bytesOf("stale"); }),
            VPNErrorCode::ConfigurationInvalid, "The VPN password cannot be read from the keychain" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        configuration = c.configuration;
        auto& peer = daemon({}); // takes connections, answers nothing

        expectError(connection.startVPNTunnel(), c.code, c.fault);
        expectPackets(peer.received(), {});
    }
}

TEST_F(CharonConnectionTest, StartTakesAHostNameOrAnIPAddress)
{
    for (const std::string address : { "vpn.example.net", "vpn-1.example.net", "198.18.10.1", "2001:db8::1" }) {
        SCOPED_TRACE(address);
        configuration = connectable(address);
        auto& peer = daemon({ { { accepted, accepted, accepted } } });

        const auto started = connection.startVPNTunnel();

        ASSERT_TRUE(started.has_value()) << started.error().description;
        expectPackets(peer.received(), { loadShared, loadConn(address), initiate });
    }
}

TEST_F(CharonConnectionTest, StatusIsTheMostAdvancedIkeSAOfTheConnection)
{
    const struct {
        const char* label;
        std::vector<ViciSection> sas;
        VPNStatus status;
    } cases[] = {
        { "none", {}, VPNStatus::Disconnected },
        { "created", { ikeSA("CREATED") }, VPNStatus::Connecting },
        { "connecting", { ikeSA("CONNECTING") }, VPNStatus::Connecting },
        { "established", { ikeSA("ESTABLISHED", 60) }, VPNStatus::Connected },
        { "rekeying", { ikeSA("REKEYING", 60) }, VPNStatus::Reasserting },
        { "deleting", { ikeSA("DELETING", 60) }, VPNStatus::Disconnecting },
        { "established after deleting", { ikeSA("DELETING", 60), ikeSA("ESTABLISHED", 1) }, VPNStatus::Connected },
        { "established before deleting", { ikeSA("ESTABLISHED", 1), ikeSA("DELETING", 60) }, VPNStatus::Connected },
        { "connecting beside deleting", { ikeSA("DELETING", 60), ikeSA("CONNECTING") }, VPNStatus::Connecting },
        { "rekeying beside connecting", { ikeSA("CONNECTING"), ikeSA("REKEYING", 60) }, VPNStatus::Reasserting },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto& peer = daemon({ listing(c.sas) });

        EXPECT_EQ(connection.status(), c.status);
        // The reading just made answers for the date: the daemon is asked once.
        EXPECT_EQ(connection.connectedDate().has_value(), c.status == VPNStatus::Connected);
        expectPackets(peer.received(), statusReading);
    }
}

TEST_F(CharonConnectionTest, WithoutAConfigurationTheStatusIsInvalidAndNothingIsAsked)
{
    for (const auto& unusable : { std::optional<VPNConfiguration>(), std::optional(VPNConfiguration { "Kelo", std::nullopt, true }) }) {
        configuration = unusable;
        auto& peer = daemon({});

        EXPECT_EQ(connection.status(), VPNStatus::Invalid);
        expectPackets(peer.received(), {});
    }
}

TEST_F(CharonConnectionTest, WithoutADaemonNothingRunsAndNothingFails)
{
    // No one listens at the socket path.
    EXPECT_EQ(connection.status(), VPNStatus::Disconnected);
    EXPECT_FALSE(connection.connectedDate().has_value());
    expectError(connection.startVPNTunnel(), VPNErrorCode::ConnectionFailed, "is not running");
    connection.stopVPNTunnel();
    EXPECT_TRUE(connection.removeFromService().has_value());
}

TEST_F(CharonConnectionTest, ConnectedDateIsWhenTheSAWasEstablished)
{
    constexpr std::int64_t established = 3600;
    auto& peer = daemon({ listing({ ikeSA("ESTABLISHED", established) }) });

    const auto before = std::chrono::system_clock::now();
    const auto date = connection.connectedDate();
    const auto after = std::chrono::system_clock::now();

    ASSERT_TRUE(date.has_value());
    // The daemon counts whole seconds: the SA came up at most a second before it says.
    EXPECT_GE(*date, before - std::chrono::seconds(established + 1));
    EXPECT_LE(*date, after - std::chrono::seconds(established));
    expectPackets(peer.received(), statusReading);
}

TEST_F(CharonConnectionTest, ConnectedDateStaysForOneTunnelAndIsNewForTheNext)
{
    // Each step is read by status(), and the date comes from the same reading.
    enum Date { None, Same, New };
    const struct {
        const char* label;
        const char* state; // null: the connection has no SA
        std::int64_t established;
        VPNStatus status;
        Date date;
    } steps[] = {
        { "up", "ESTABLISHED", 3600, VPNStatus::Connected, New },
        { "up, counted anew by a rekeyed SA", "ESTABLISHED", 5, VPNStatus::Connected, Same },
        { "rekeying", "REKEYING", 7, VPNStatus::Reasserting, None },
        { "up again after the rekeying", "ESTABLISHED", 8, VPNStatus::Connected, Same },
        { "down", nullptr, 0, VPNStatus::Disconnected, None },
        { "the next tunnel up", "ESTABLISHED", 10, VPNStatus::Connected, New },
        { "connecting", "CONNECTING", 0, VPNStatus::Connecting, None },
        { "up after connecting anew", "ESTABLISHED", 20, VPNStatus::Connected, New },
    };
    std::optional<std::chrono::system_clock::time_point> tunnelDate;
    // The last reading that found the tunnel down, as the times around it: a tunnel seen up
    // after it came up after it, whatever the daemon's count of seconds says.
    std::optional<std::pair<std::chrono::system_clock::time_point, std::chrono::system_clock::time_point>> down;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        auto& peer = daemon({ listing(step.state ? std::vector { ikeSA(step.state, step.established) } : std::vector<ViciSection>()) });

        const auto before = std::chrono::system_clock::now();
        EXPECT_EQ(connection.status(), step.status);
        const auto date = connection.connectedDate();
        const auto after = std::chrono::system_clock::now();
        expectPackets(peer.received(), statusReading);

        ASSERT_EQ(date.has_value(), step.date != None);
        if (step.date == Same) {
            EXPECT_EQ(date, tunnelDate);
        } else if (step.date == New) {
            EXPECT_NE(date, tunnelDate);
            auto earliest = before - std::chrono::seconds(step.established + 1);
            auto latest = after - std::chrono::seconds(step.established);
            if (down) {
                earliest = std::max(earliest, down->first);
                latest = std::max(latest, down->second);
            }
            EXPECT_GE(*date, earliest);
            EXPECT_LE(*date, std::min(latest, after));
            tunnelDate = date;
        }
        if (step.status != VPNStatus::Connected && step.status != VPNStatus::Reasserting)
            down = std::pair { before, after };
    }
}

TEST_F(CharonConnectionTest, ConnectedDateIsNotBeforeTheTunnelWasLastSeenDownNorAfterItIsSeenUp)
{
    // The daemon counts seconds on a clock of whole seconds: an SA up for a few milliseconds
    // may be counted as up for a second, and one just up as up for none.
    auto& down = daemon({ listing({ ikeSA("CONNECTING", 0) }) });
    const auto beforeDown = std::chrono::system_clock::now();
    EXPECT_EQ(connection.status(), VPNStatus::Connecting);
    expectPackets(down.received(), statusReading);

    auto& up = daemon({ listing({ ikeSA("ESTABLISHED", 1) }) });
    EXPECT_EQ(connection.status(), VPNStatus::Connected);
    const auto date = connection.connectedDate();
    const auto afterUp = std::chrono::system_clock::now();
    expectPackets(up.received(), statusReading);
    ASSERT_TRUE(date.has_value());
    EXPECT_GE(*date, beforeDown) << "a date a second back would be before the tunnel was seen connecting";
    EXPECT_LE(*date, afterUp);
}

TEST_F(CharonConnectionTest, StopAndRemovalIgnoreRefusals)
{
    const auto removal = [](CharonConnection& connection) { EXPECT_TRUE(connection.removeFromService().has_value()); };
    const struct {
        const char* label;
        std::function<void(CharonConnection&)> action;
        std::vector<std::string> answers;
        std::vector<ViciPacket> sent;
    } cases[] = {
        { "stop", &CharonConnection::stopVPNTunnel, { refused("no matching SAs") }, { terminate } },
        { "removal", removal,
            { refused("no matching SAs"), refused("no connection named 'kelo'"), refused("no such secret") },
            { terminate, unloadConn, unloadShared } },
        { "removal from a daemon that knows no such commands", removal,
            std::vector<std::string>(3, encoded({ ViciPacketType::CommandUnknown, "", {} })), { terminate, unloadConn, unloadShared } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto& peer = daemon({ { c.answers } });

        c.action(connection);
        expectPackets(peer.received(), c.sent);
    }
}
