// RNIpSecVpn while the client's IKE daemon cannot be asked: the test stops it (SIGSTOP) with
// the tunnel up, so that it holds its socket open and answers nothing, and lets it go on
// (SIGCONT) later, all while one kelo runs. Status keeps the last known state, and quickly;
// the calls that need the daemon answer false at their deadline, those queued behind one that
// found it silent at once; a remove kelo could not finish is finished once the daemon answers.
#include "VpnFaultTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kelo::test {
namespace {

using VpnStoppedDaemon = VpnFaultTest;

using Clock = std::chrono::steady_clock;

TEST_F(VpnStoppedDaemon, statusAnswersTheLastKnownStateQuicklyWhileTheDaemonIsStopped)
{
    const auto run = evaluateStepped(connectAndWaitUp() + R"(
        await step('stop');
        let t = Date.now();
        const single = await vpn.getStatus();
        const singleMs = Date.now() - t;
        t = Date.now();
        const ten = await Promise.all(Array.from({ length: 10 }, () => vpn.getStatus()));
        const tenMs = Date.now() - t;
        await step('resume');
        await sleep(1500);
        const after = await vpn.getStatus();
        const stamp = up.status.timestamp;
        return { started, upState: up.status.state, singleState: single.state, singleSameDate: single.timestamp === stamp,
                 singleMs, tenStates: ten.map(s => s.state).join(''), tenSameDate: ten.every(s => s.timestamp === stamp),
                 tenMs, afterState: after.state, afterSameDate: after.timestamp === stamp };)",
        { { "stop", [&] { stopClientDaemon(); } }, { "resume", [&] { resumeClientDaemon(); } } });
    const auto& value = run.eval.value;
    ASSERT_EQ(jsonField(value, "started"), "true") << value;
    ASSERT_EQ(jsonNumber(value, "upState"), 2) << value;
    EXPECT_EQ(jsonNumber(value, "singleState"), 2) << "a stopped daemon made status forget the tunnel: " << value;
    EXPECT_EQ(jsonField(value, "singleSameDate"), "true") << value;
    // Status does not wait on the daemon: well inside the 2 s a request to it may take.
    EXPECT_LT(jsonNumber(value, "singleMs"), 1500) << value;
    EXPECT_EQ(jsonField(value, "tenStates"), "\"2222222222\"") << value;
    EXPECT_EQ(jsonField(value, "tenSameDate"), "true") << value;
    // Ten at once cost one wait at most, not ten one after another (2, 4, ... 20 s).
    EXPECT_LT(jsonNumber(value, "tenMs"), 5000) << value;
    EXPECT_EQ(jsonNumber(value, "afterState"), 2) << value;
    EXPECT_EQ(jsonField(value, "afterSameDate"), "true") << value;
    figure("status-while-stopped-ms", jsonField(value, "singleMs"));
    figure("ten-statuses-while-stopped-ms", jsonField(value, "tenMs"));
}

struct StoppedCall {
    const char* name;
    const char* call; // the script's call, with CONNECT for the connect call
    const char* taggedLine; // the diagnostic line it writes, or "" for none asked
    bool finishedLater; // a connect or remove: what it sent is taken back, the daemon ends up holding nothing of kelo's
};

class VpnCallWhileStopped : public VpnFaultTest, public ::testing::WithParamInterface<StoppedCall> { };

TEST_P(VpnCallWhileStopped, answersFalse)
{
    const auto& param = GetParam();
    std::string call = param.call;
    if (const auto at = call.find("CONNECT"); at != std::string::npos)
        call.replace(at, 7, connectCall(m_password).substr(6)); // without its "await "
    std::string savedWhileStopped;
    std::optional<double> cleanAfter; // seconds after SIGCONT until the daemon held nothing of kelo's
    DaemonView lastLook;
    const auto name = connectionNameFor(::getuid());
    const auto secret = secretIdFor(::getuid());
    const auto run = evaluateStepped(connectAndWaitUp() + R"(
        await step('stop');
        const t = Date.now();
        const answer = await )" + call + R"(;
        const ms = Date.now() - t;
        await step('resume');
        )" + std::string(param.finishedLater ? "await step('look', 9000);" : "") + R"(
        return { started, upState: up.status.state, answer, ms };)",
        { { "stop",
              [&] {
                  const auto up = clientDaemon();
                  EXPECT_TRUE(up.holdsConnection(name) && up.holdsSecret(secret)) << up.connectionNames() << up.error;
                  stopClientDaemon();
              } },
          { "resume",
              [&] {
                  savedWhileStopped = fs::exists(m_configFile) ? readFile(m_configFile) : "(no file)";
                  resumeClientDaemon();
              } },
          { "look",
              [&] {
                  // kelo still runs: it has until 6 s after the daemon went on to take back
                  // what the call left there.
                  const auto start = Clock::now();
                  while (Clock::now() - start < std::chrono::seconds(6)) {
                      lastLook = clientDaemon();
                      if (lastLook.error.empty() && !lastLook.holdsConnection(name) && !lastLook.holdsSecret(secret)) {
                          cleanAfter = std::chrono::duration<double>(Clock::now() - start).count();
                          break;
                      }
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  }
              } } });
    const auto& value = run.eval.value;
    ASSERT_EQ(jsonField(value, "started"), "true") << value;
    ASSERT_EQ(jsonNumber(value, "upState"), 2) << value;
    EXPECT_EQ(jsonField(value, "answer"), "false") << param.name << " while the daemon was stopped: " << value;
    // At its deadline (2 s), not hanging on the daemon.
    EXPECT_LT(jsonNumber(value, "ms"), 6000) << value;
    if (*param.taggedLine) {
        EXPECT_NE(run.eval.lines.find(std::string(param.taggedLine) + "\n"), std::string::npos) << run.eval.lines;
    }
    figure(std::string(param.name) + "-while-stopped-ms", jsonField(value, "ms"));
    if (!param.finishedLater)
        return;
    // The configuration stays: a remove that answered false did not happen.
    EXPECT_NE(savedWhileStopped.find("ServerAddress=" + server()), std::string::npos)
        << "a " << param.name << " that answered false left the configuration as: " << savedWhileStopped;
    // And once the daemon answers again, the same kelo takes back what it had loaded there.
    ASSERT_TRUE(cleanAfter) << "6 s after the daemon went on it still holds "
                            << (lastLook.holdsConnection(name) ? "the connection " : "")
                            << (lastLook.holdsSecret(secret) ? "the secret " : "") << lastLook.error;
    figure("taken-back-after-resume-s", std::to_string(*cleanAfter));
}

INSTANTIATE_TEST_SUITE_P(Calls, VpnCallWhileStopped,
    ::testing::Values(StoppedCall { "connect", "CONNECT", "KeloSeriviceTAG connect error: 3", true },
        StoppedCall { "disconnect", "vpn.disconnect()", "", false },
        StoppedCall { "remove", "vpn.remove()", "KeloSeriviceTAG remove error: 1", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VpnStoppedDaemon, callsQueuedBehindOneThatFoundTheDaemonSilentAnswerAtOnce)
{
    const std::string connect = connectCall(m_password).substr(6);
    const auto run = evaluateStepped(connectAndWaitUp() + R"(
        await step('stop');
        const t = Date.now();
        const answers = await Promise.all([)" + connect + R"(, vpn.disconnect(), vpn.remove(),
                                           )" + connect + R"(, vpn.disconnect(), vpn.remove()]);
        const ms = Date.now() - t;
        await step('resume');
        return { started, upState: up.status.state, answers: answers.join(' '), ms };)",
        { { "stop", [&] { stopClientDaemon(); } }, { "resume", [&] { resumeClientDaemon(); } } });
    const auto& value = run.eval.value;
    ASSERT_EQ(jsonField(value, "started"), "true") << value;
    ASSERT_EQ(jsonNumber(value, "upState"), 2) << value;
    EXPECT_EQ(jsonField(value, "answers"), "\"false false false false false false\"") << value;
    // One deadline (2 s) for the first; the five behind it do not wait theirs (12 s in all).
    EXPECT_LT(jsonNumber(value, "ms"), 5000) << value;
    figure("six-calls-while-stopped-ms", jsonField(value, "ms"));
}

} // namespace
} // namespace kelo::test
