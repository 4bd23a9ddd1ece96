// The base of the NetworkManager fault tests: `kelo --eval` as the test bed's user A while the
// test hurts what kelo depends on — NetworkManager (by the PID the bed gives: SIGSTOP and
// SIGCONT, SIGKILL, SIGTERM), the server daemon (SIGKILL), the user's saved configuration —
// at chosen moments of a running kelo (vpn/KeloSteps.h). Scripts answer statuses as
// "STATE@TIMESTAMP" (`shown`), so that a case compares them as text; figures a case measured
// go to standard error as "kelo-figure: NAME VALUE" lines, and to the test's properties.
#pragma once

#include "nm/NmTestbed.h"
#include "support/KeloEval.h"
#include "support/KeloSteps.h"
#include "support/ProcessState.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kelo::test {

// What every fault script may use besides scriptPrelude: a status as "STATE@TIMESTAMP".
inline const std::string faultPrelude = R"(
const shown = status => status.state + '@' + status.timestamp;
)";

// The items of a flat JSON array whose strings hold no comma, as text (strings without their
// quotes).
inline std::vector<std::string> jsonItems(const std::string& json)
{
    std::vector<std::string> items;
    if (json.size() < 2 || json.front() != '[' || json.back() != ']')
        return items;
    std::string item;
    for (char c : json.substr(1, json.size() - 2)) {
        if (c == ',') {
            items.push_back(item);
            item.clear();
        } else if (c != '"') {
            item += c;
        }
    }
    items.push_back(item);
    return items;
}

// Waits up to `limit` for PID to end; answers whether it did.
inline bool awaitEnd(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (processRuns(pid)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

template<typename Base = ::testing::Test>
class NmFaultTest : public NmTestbedTest<Base> {
protected:
    void SetUp() override
    {
        NmTestbedTest<Base>::SetUp();
        ASSERT_FALSE(this->HasFatalFailure());
        ASSERT_FALSE(this->password().empty());
        ASSERT_TRUE(std::filesystem::equivalent("/proc/" + std::to_string(this->serverPid()) + "/exe", "/usr/lib/ipsec/charon"))
            << "KELO_VPN_SERVER_PID is not the server's charon";
    }

    void TearDown() override
    {
        // A case that stopped NetworkManager and failed before it let it go on.
        ::kill(this->networkManagerPid(), SIGCONT);
        NmTestbedTest<Base>::TearDown();
    }

    std::vector<std::string> runner(NmUser user) const
    {
        return { std::getenv("KELO_NM_AS_USER"), std::string(1, static_cast<char>(user)) };
    }

    // `script` run by kelo as USER (A by default), to its end.
    EvalRun evaluate(const std::string& script, NmUser user = NmUser::A)
    {
        auto eval = evaluateInKelo(scriptPrelude + faultPrelude + script, {}, runner(user));
        EXPECT_EQ(eval.run.status, 0) << eval.run.err;
        return eval;
    }

    // `script` run by kelo as user A, taking `steps` as it reaches them (KeloSteps.h). Every
    // step's action must have ended before the script went on.
    SteppedEval evaluateWithSteps(const std::string& script, std::vector<KeloStep> steps,
        std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        auto stepped = kelo::test::evaluateWithSteps(faultPrelude + script, std::move(steps), timeout, runner(NmUser::A));
        EXPECT_EQ(stepped.eval.run.status, 0) << stepped.eval.run.err;
        EXPECT_TRUE(stepped.late.empty()) << "the script went on before the action of " << ::testing::PrintToString(stepped.late)
                                          << " had ended";
        return stepped;
    }

    std::string connectCall() const
    {
        return "vpn.connect(" + scriptString(this->server()) + ", " + scriptString(this->vpnUser()) + ", "
            + scriptString(this->password()) + ")";
    }

    // Script lines that bring the tunnel up: `started` (connect's answer) and `up` (the status
    // once connected, or after 20 s).
    std::string tunnelUp() const { return "const started = await " + connectCall() + ";\nconst up = await waitForState(2, 20);\n"; }

    // An echo request to the address behind the tunnel, from the test bed's world.
    static bool pingThroughTunnel() { return std::system("ping -n -q -c 1 -W 2 198.19.0.1 >/dev/null 2>&1") == 0; }

    std::filesystem::path configFile(NmUser user = NmUser::A) const
    {
        return std::filesystem::path(this->home(user)) / ".config" / "kelo" / "vpn.conf";
    }

    // Whether user A sees the Kelo profile at NetworkManager (which must be running).
    bool profileAtNetworkManager() const
    {
        const auto listed = this->runAsUser(NmUser::A, { "nmcli", "-t", "-f", "NAME,TYPE", "connection", "show" });
        EXPECT_EQ(listed.status, 0) << listed.err;
        return listed.out.find("Kelo:vpn") != std::string::npos;
    }

    // Whether NetworkManager (which must be running) has the Kelo profile active.
    bool activeAtNetworkManager() const
    {
        const auto listed = runProgram("/usr/bin/nmcli", { "-t", "-f", "NAME,TYPE", "connection", "show", "--active" });
        EXPECT_EQ(listed.status, 0) << listed.err;
        return listed.out.find("Kelo:vpn") != std::string::npos;
    }

    // A measurement: a line on standard error and a property of the test.
    void figure(const std::string& name, const std::string& value)
    {
        std::cerr << "kelo-figure: " << name << ' ' << value << std::endl;
        this->RecordProperty(name, value);
    }

    // Sends SIGNAL to NetworkManager; with `untilGone`, waits (up to 10 s) for it to end.
    void signalNetworkManager(int signal, bool untilGone = false)
    {
        ASSERT_EQ(::kill(this->networkManagerPid(), signal), 0);
        if (untilGone) {
            ASSERT_TRUE(awaitEnd(this->networkManagerPid(), std::chrono::seconds(10))) << "NetworkManager did not end";
        }
    }
};

} // namespace kelo::test
