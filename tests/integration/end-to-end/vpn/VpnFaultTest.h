// The base of the VPN's fault tests: `kelo --eval` against the VPN test bed while the test
// hurts what kelo depends on — the daemons (by the PIDs the bed gives, TestbedDaemons.h:
// SIGKILL, SIGSTOP and SIGCONT), the saved configuration, the socket kelo is pointed at. It
// reads what a daemon holds over its VICI socket, names what kelo loads there for a uid, and
// prints the figures a case measured as "kelo-figure: NAME VALUE" lines on standard error (and
// as test properties).
#pragma once

#include "support/KeloSteps.h"
#include "VpnEvalTest.h"
#include "vpn/TestbedDaemons.h"

#include "platform/vpn/charon/ViciSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace kelo::test {

// The names kelo loads at the daemon for the user `uid`.
inline std::string connectionNameFor(uid_t uid) { return "kelo-" + std::to_string(uid); }
inline std::string secretIdFor(uid_t uid) { return "kelo-password-" + std::to_string(uid); }

// The text of a scalar member of a flat JSON object (a number, true/false, or a string
// without commas, with its quotes), "" when absent: scripts answer their findings that way.
inline std::string jsonField(const std::string& json, const std::string& key)
{
    const std::string tag = "\"" + key + "\":";
    const auto start = json.find(tag);
    if (start == std::string::npos)
        return "";
    const auto from = start + tag.size();
    return json.substr(from, json.find_first_of(",}", from) - from);
}

inline long long jsonNumber(const std::string& json, const std::string& key)
{
    const auto text = jsonField(json, key);
    try {
        return text.empty() ? -999999 : std::stoll(text);
    } catch (...) {
        return -999999;
    }
}

// What an IKE daemon holds, as it answered over its VICI socket.
struct DaemonView {
    std::string error; // why the daemon could not be read; empty when it answered
    std::map<std::string, platform::ViciSection> connections; // list-conns, by name
    std::vector<std::string> secrets; // get-shared: the ids of its shared secrets
    std::vector<std::pair<std::string, std::string>> ikeSAs; // list-sas: connection name, IKE state

    bool holdsConnection(const std::string& name) const { return connections.contains(name); }
    bool holdsSecret(const std::string& id) const { return std::ranges::find(secrets, id) != secrets.end(); }
    bool hasEstablishedSA(const std::string& name) const
    {
        return std::ranges::find(ikeSAs, std::pair<std::string, std::string>(name, "ESTABLISHED")) != ikeSAs.end();
    }
    std::string connectionNames() const
    {
        std::string names = "connections:";
        for (const auto& [name, _] : connections)
            names += " " + name;
        return names;
    }
};

inline DaemonView lookAtDaemon(const std::string& socketPath)
{
    DaemonView view;
    auto session = platform::ViciSession::open(socketPath, platform::ViciSession::Clock::now() + std::chrono::seconds(3));
    if (!session) {
        view.error = session.error().description;
        return view;
    }
    auto connections = session->streamedRequest("list-conns", "list-conn");
    if (!connections) {
        view.error = connections.error().description;
        return view;
    }
    auto shared = session->request("get-shared", {}, false);
    if (!shared) {
        view.error = shared.error().description;
        return view;
    }
    auto sas = session->streamedRequest("list-sas", "list-sa", platform::ViciSection().add("noblock", "yes"));
    if (!sas) {
        view.error = sas.error().description;
        return view;
    }
    for (const auto& event : *connections)
        for (const auto& entry : event.entries)
            if (const auto* section = std::get_if<platform::ViciSection>(&entry.value))
                view.connections.emplace(entry.name, *section);
    if (const auto* keys = shared->list("keys"))
        view.secrets = *keys;
    for (const auto& event : *sas)
        for (const auto& entry : event.entries)
            if (const auto* section = std::get_if<platform::ViciSection>(&entry.value))
                view.ikeSAs.emplace_back(entry.name, section->value("state") ? *section->value("state") : "");
    return view;
}

class VpnFaultTest : public VpnEvalTest {
protected:
    void SetUp() override
    {
        VpnEvalTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(m_daemons.server(), 0) << "KELO_VPN_SERVER_PID is not set: an older vpn-testbed?";
    }

    void stopClientDaemon() { m_daemons.signal(m_daemons.client(), SIGSTOP); }
    void resumeClientDaemon() { m_daemons.signal(m_daemons.client(), SIGCONT); }
    void killServerDaemon() { m_daemons.signal(m_daemons.server(), SIGKILL); }

    DaemonView clientDaemon() const { return lookAtDaemon(socketPath(viciSocket())); }

    // kelo with the script and its steps; fails the case when kelo failed or a step's action
    // came after the script went on.
    SteppedEval evaluateStepped(const std::string& script, std::vector<KeloStep> steps,
        std::chrono::seconds timeout = std::chrono::seconds(60), const std::vector<std::string>& runner = {})
    {
        auto stepped = evaluateWithSteps(script, std::move(steps), timeout, runner);
        m_output += stepped.eval.run.out + stepped.eval.run.err;
        EXPECT_EQ(stepped.eval.run.status, 0) << stepped.eval.run.err;
        EXPECT_TRUE(stepped.late.empty()) << "the script went on before the test acted at " << ::testing::PrintToString(stepped.late);
        return stepped;
    }

    // The script text that connects with the bed's values and waits until the tunnel is up,
    // leaving `started` and `up` (as waitForState answers).
    std::string connectAndWaitUp() const
    {
        return "const started = " + connectCall(m_password) + ";\nconst up = await waitForState(2, 20);\n";
    }

    void figure(const std::string& name, const std::string& value)
    {
        std::cerr << "kelo-figure: " << name << ' ' << value << std::endl;
        RecordProperty(name, value);
    }

    TestbedDaemons m_daemons;
};

} // namespace kelo::test
