// RNIpSecVpn when its saved configuration ($XDG_CONFIG_HOME/kelo/vpn.conf) is damaged (the
// test writes garbage over it) or deleted: the tunnel the daemon runs is still reported and
// can still be ended; connect and remove set a damaged file aside, as vpn.conf.damaged-<time>
// beside it, say where on standard error, and go on; reading never writes over it.
#include "VpnFaultTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

// Bytes that are no key file: a NUL, bytes that are no UTF-8, a group header cut short.
const std::string garbage = std::string("\x00\xff\xfe[Kelo\n\x8f\x01=\xc3(", 13) + std::string(300, '\xa7') + "\n[";

enum class Harm { Damaged, Deleted };

class VpnFileHarm : public VpnFaultTest {
protected:
    void harm(Harm harm)
    {
        if (harm == Harm::Deleted) {
            ASSERT_TRUE(fs::remove(m_configFile));
            return;
        }
        std::ofstream(m_configFile, std::ios::binary | std::ios::trunc) << garbage;
        ASSERT_EQ(readFile(m_configFile), garbage);
    }

    // The files set aside beside the configuration.
    std::vector<fs::path> setAside() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(m_configFile.parent_path()))
            if (entry.path().filename().string().starts_with("vpn.conf.damaged-"))
                found.push_back(entry.path());
        return found;
    }
};

class VpnHarmedFile : public VpnFileHarm, public ::testing::WithParamInterface<Harm> { };

TEST_P(VpnHarmedFile, theTunnelIsStillReportedAndEnded)
{
    const auto connected = evaluate(connectAndWaitUp() + "return [started, up.status.state, up.status.timestamp];");
    const auto stamp = connected.value.substr(connected.value.rfind(',') + 1);
    ASSERT_EQ(connected.value, "[true,2," + stamp) << connected.value;
    ASSERT_TRUE(clientDaemon().hasEstablishedSA(connectionNameFor(::getuid())));
    ASSERT_NO_FATAL_FAILURE(harm(GetParam()));

    // A kelo that starts now finds the tunnel at the daemon, not in the file.
    const auto status = evaluate("const s = await vpn.getStatus(); return [s.state, s.timestamp];");
    EXPECT_EQ(status.value, "[2," + stamp) << "status with the configuration " << (GetParam() == Harm::Damaged ? "damaged" : "deleted");
    if (GetParam() == Harm::Damaged) {
        EXPECT_EQ(readFile(m_configFile), garbage) << "reading the status wrote over the damaged file";
        EXPECT_TRUE(setAside().empty()) << "reading the status moved the damaged file";
    }

    const auto ended = evaluate(R"(
        const stopped = await vpn.disconnect();
        const down = await waitForState(0, 10);
        return [stopped, down.status.state];)");
    EXPECT_EQ(ended.value, "[true,0]");
    EXPECT_FALSE(clientDaemon().hasEstablishedSA(connectionNameFor(::getuid()))) << "the tunnel is still up at the daemon";
    EXPECT_FALSE(pingThroughTunnel());
}

INSTANTIATE_TEST_SUITE_P(Files, VpnHarmedFile, ::testing::Values(Harm::Damaged, Harm::Deleted),
    [](const auto& info) { return std::string(info.param == Harm::Damaged ? "damaged" : "deleted"); });

struct CallOnDamage {
    const char* name;
    bool tunnelFirst; // the tunnel is up before the file is damaged
    const char* script; // CONNECT stands for the connect call
    const char* answer; // the script's value
    bool savedAfter; // a fresh configuration is saved again
};

class VpnDamagedFile : public VpnFileHarm, public ::testing::WithParamInterface<CallOnDamage> {
protected:
    const CallOnDamage& call() const { return GetParam(); }
};

TEST_P(VpnDamagedFile, isSetAsideAndTheCallGoesOn)
{
    if (call().tunnelFirst) {
        const auto connected = evaluate(connectAndWaitUp() + "return [started, up.status.state];");
        ASSERT_EQ(connected.value, "[true,2]");
        ASSERT_TRUE(clientDaemon().holdsConnection(connectionNameFor(::getuid())));
    } else {
        fs::create_directories(m_configFile.parent_path());
    }
    ASSERT_NO_FATAL_FAILURE(harm(Harm::Damaged));

    std::string script = call().script;
    if (const auto at = script.find("CONNECT"); at != std::string::npos)
        script.replace(at, 7, connectCall(m_password));
    const auto answered = evaluate(script);
    EXPECT_EQ(answered.value, call().answer) << answered.run.err;

    const auto aside = setAside();
    ASSERT_EQ(aside.size(), 1u) << "the damaged file is not kept beside the configuration";
    EXPECT_EQ(readFile(aside.front()), garbage);
    EXPECT_NE(answered.run.err.find(aside.front().string()), std::string::npos)
        << "standard error does not name " << aside.front() << ":\n" << answered.run.err;
    if (call().savedAfter) {
        EXPECT_NE(readFile(m_configFile).find("ServerAddress=" + server()), std::string::npos) << "no fresh configuration saved";
    } else {
        EXPECT_FALSE(fs::exists(m_configFile));
        const auto daemon = clientDaemon();
        EXPECT_FALSE(daemon.holdsConnection(connectionNameFor(::getuid()))) << "remove left the connection at the daemon";
        EXPECT_FALSE(daemon.hasEstablishedSA(connectionNameFor(::getuid()))) << "remove left the tunnel up";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, VpnDamagedFile,
    ::testing::Values(
        CallOnDamage { "connect", false, "const started = CONNECT; const up = await waitForState(2, 20); return [started, up.status.state];",
            "[true,2]", true },
        CallOnDamage { "remove", true, "return await vpn.remove();", "true", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelo::test
