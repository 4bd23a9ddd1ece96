/*
 * Runs one command-line command to its end and gives the exit status, 0 for success. The VPN and
 * ping modules answer through callbacks, so awaitAnswer turns each call into a wait that keeps the
 * main run loop turning, and the awaitVpn overloads fit VPN operations to it. Starting or stopping
 * the VPN is only a request: connect and disconnect then poll the status until it settles or time
 * runs out. Results are written through Output, as sentences or as one JSON object, and connect
 * adds the module's reason for a failure.
 */
#include "shell/Commands.h"

#include "device/NativeUtils.h"
#include "platform/runloop/RunLoop.h"
#include "shell/PasswordEntry.h"
#include "vpn/VPNModule.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelo::shell {
namespace {

using platform::ScriptValue;

// How long each command waits for the tunnel to settle, and for an answer at all.
constexpr double connectSeconds = 60;
constexpr double disconnectSeconds = 30;
// Bounds one module call, so a single status poll may itself take this long.
constexpr double answerSeconds = 30;
constexpr std::chrono::milliseconds statusInterval(250);

// Where the command's own words go: standard output, while the modules' diagnostic lines,
// which they write to standard output, are sent to standard error for the command's time.
class Output {
public:
    Output()
        : m_words(fdopen(dup(STDOUT_FILENO), "w"))
    {
        // Text already buffered has to leave before descriptor 1 is redirected, or it would end up
        // on standard error. The real output was duplicated first, in the initializer, while
        // descriptor 1 still led to it.
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~Output() { std::fclose(m_words); }

    void line(const std::string& text)
    {
        std::fprintf(m_words, "%s\n", text.c_str());
        std::fflush(m_words);
    }

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

private:
    FILE* m_words;
};

// A JSON string: quotes, backslashes and control characters escaped.
std::string jsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += char(c);
        }
    }
    return quoted + "\"";
}

// The one answer of a module call, waited for while the main run loop runs; none when none
// came within `seconds`.
std::optional<ScriptValue> awaitAnswer(const std::function<void(std::function<void(ScriptValue)>)>& call, double seconds)
{
    struct Answer {
        std::mutex mutex;
        std::optional<ScriptValue> value;
    };
    // Shared with the callback, which may run after the wait has given up and this function has
    // returned. The mutex covers an answer from another thread, and the first answer is the one
    // kept.
    auto answer = std::make_shared<Answer>();
    call([answer](ScriptValue value) {
        std::lock_guard lock(answer->mutex);
        if (!answer->value)
            answer->value = std::move(value);
    });
    platform::RunLoop::main().runUntil([&] {
        std::lock_guard lock(answer->mutex);
        return answer->value.has_value();
    }, std::chrono::duration<double>(seconds));
    std::lock_guard lock(answer->mutex);
    return answer->value;
}

// The answer of a VPN operation that `start` starts with the completion it is given.
std::optional<ScriptValue> awaitVpn(const std::function<void(vpn::RNIpSecVpn::Completion)>& start)
{
    return awaitAnswer([&](auto answer) {
        // An operation that completes without a value yields an empty ScriptValue, so that no
        // result at all means one thing: the time ran out.
        start([answer](std::optional<ScriptValue> value) { answer(value.value_or(ScriptValue())); });
    }, answerSeconds);
}

std::optional<ScriptValue> awaitVpn(void (vpn::RNIpSecVpn::*operation)(vpn::RNIpSecVpn::Completion), vpn::RNIpSecVpn& module)
{
    return awaitVpn([&](vpn::RNIpSecVpn::Completion completion) { (module.*operation)(std::move(completion)); });
}

bool isTrue(const std::optional<ScriptValue>& value)
{
    return value && value->value == ScriptValue(true).value;
}

std::int64_t integerOf(const ScriptValue* value, std::int64_t otherwise)
{
    // A missing field, passed as null, and a value of another type both give `otherwise`; nothing
    // is converted.
    const auto* integer = value ? std::get_if<std::int64_t>(&value->value) : nullptr;
    return integer ? *integer : otherwise;
}

struct Status {
    std::int64_t state = 0; // 0 down, 1 changing, 2 up
    std::int64_t timestamp = -1; // milliseconds since 1970 while up
};

Status statusOf(vpn::RNIpSecVpn& module)
{
    const auto answer = awaitVpn(&vpn::RNIpSecVpn::getVpnStatus, module);
    // No answer in time reads as the defaults, the same as a VPN that is down.
    if (!answer)
        return {};
    return { integerOf(answer->find("state"), 0), integerOf(answer->find("timestamp"), -1) };
}

std::string describe(const Status& status)
{
    if (status.state == 1)
        return "Connecting or disconnecting";
    if (status.state != 2)
        return "Disconnected";
    if (status.timestamp < 0)
        return "Connected";
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock set back since the start would give a negative time, so it is held at 0. With
    // 3,725,000 ms passed, 3725 seconds print as 1:02:05; hours are not wrapped into days.
    const std::int64_t seconds = std::max<std::int64_t>(0, (now - status.timestamp) / 1000);
    const std::time_t since = std::time_t(status.timestamp / 1000);
    char when[32] = "";
    std::tm local {};
    if (localtime_r(&since, &local))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    char text[96];
    std::snprintf(text, sizeof text, "Connected for %" PRId64 ":%02" PRId64 ":%02" PRId64 " (since %s)", seconds / 3600,
        seconds / 60 % 60, seconds % 60, when);
    return text;
}

std::string statusJson(const Status& status)
{
    return "\"state\":" + std::to_string(status.state) + ",\"timestamp\":" + std::to_string(status.timestamp);
}

// Asks for the status every quarter second until `settled` says it has settled, or
// `seconds` have passed; answers the last status read.
Status awaitStatus(vpn::RNIpSecVpn& module, double seconds, const std::function<bool(const Status&)>& settled)
{
    // The steady clock keeps the limit right when the system time is changed. The limit is tested
    // between polls, so a slow answer can carry the wait past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Status status = statusOf(module);
    // A status that is already settled returns without a pause; one returned at the deadline may
    // not be settled, so callers look at the state again.
    while (!settled(status) && std::chrono::steady_clock::now() < deadline) {
        // The condition is never met, so this pauses for the whole interval while the main run
        // loop keeps running.
        platform::RunLoop::main().runUntil([] { return false; }, statusInterval);
        status = statusOf(module);
    }
    return status;
}

int showStatus(Output& out, vpn::RNIpSecVpn& module, bool json)
{
    const auto status = statusOf(module);
    out.line(json ? "{" + statusJson(status) + "}" : describe(status));
    return 0;
}

// Why the VPN failed, as the module tells it: its reason word, and what follows "failed" in
// the words for people (": the server did not answer." or, for a reason without words of
// its own, ". " and the service's message).
struct Failure {
    std::string reason;
    std::string words;
};

std::optional<Failure> lastFailure(vpn::RNIpSecVpn& module)
{
    const auto answer = awaitVpn(&vpn::RNIpSecVpn::getLastFailureVpn, module);
    const auto* reason = answer ? answer->find("reason") : nullptr;
    const auto* word = reason ? std::get_if<std::string>(&reason->value) : nullptr;
    // Without a reason word there is no failure to report, and the callers' sentences then end in
    // a bare full stop.
    if (!word)
        return std::nullopt;
    static const std::pair<const char*, const char*> sentences[] = {
        { "wrongCredentials", "the server refused the user name or the password" },
        { "serverNotAnswering", "the server did not answer" },
        { "serverIdentityRejected", "the server did not prove its identity" },
        { "noPassword", "no password was found for the VPN in the keyring" },
        { "notAuthorized", "this user may not manage VPNs on this computer" },
        { "serviceNotRunning", "the system's VPN service is not running" },
        { "serviceNotAnswering", "the system's VPN service did not answer" },
        { "serviceNotTrusted", "what answers as the VPN service is run by another user" },
        { "keyringLocked", "the keyring is locked; unlock it and try again" },
        { "serverNameNotFound", "the server name was not found" },
    };
    for (const auto& [name, sentence] : sentences) {
        if (*word == name)
            return Failure { *word, ": " + std::string(sentence) + "." };
    }
    // `answer` holds a value here, since the word was found in it. A message "Bad reply" becomes
    // ". Bad reply.", and one that ends in a full stop gets no second one.
    const auto* message = answer->find("message");
    const auto* text = message ? std::get_if<std::string>(&message->value) : nullptr;
    if (!text || text->empty())
        return Failure { *word, "." };
    return Failure { *word, ". " + *text + (text->ends_with('.') ? "" : ".") };
}

std::string failureWords(const std::optional<Failure>& failure)
{
    return failure ? failure->words : ".";
}

std::string failureJson(const std::optional<Failure>& failure)
{
    // Begins with the comma, so it can follow other members and vanish when there is no failure.
    return failure ? ",\"reason\":" + jsonText(failure->reason) : "";
}

// The saved profile is this server and user: its password is in the keyring already.
bool savedProfileIs(vpn::RNIpSecVpn& module, const std::string& server, const std::string& user)
{
    // A missing profile, server or user name counts as a different one, and the caller then asks
    // for the password.
    const auto profile = awaitVpn(&vpn::RNIpSecVpn::getSavedProfileVpn, module);
    return profile && profile->find("server") && *profile->find("server") == ScriptValue(server) && profile->find("username")
        && *profile->find("username") == ScriptValue(user);
}

int connect(Output& out, vpn::RNIpSecVpn& module, const std::string& server, const std::string& user, bool json)
{
    std::optional<ScriptValue> started;
    if (savedProfileIs(module, server, user)) {
        started = awaitVpn(&vpn::RNIpSecVpn::connectSavedVpn, module);
    } else {
        auto password = readPassword("Password for " + user + " at " + server + ": ");
        started = awaitVpn([&](vpn::RNIpSecVpn::Completion completion) {
            module.connectVpn(server, user, std::move(password), std::move(completion));
        });
        if (password)
            ::explicit_bzero(password->data(), password->size());
    }
    if (!isTrue(started)) {
        const auto failure = lastFailure(module);
        // No status has been read at this point, so state 0 and timestamp -1 are written as
        // constants.
        out.line(json ? "{\"connected\":false,\"started\":false,\"state\":0,\"timestamp\":-1" + failureJson(failure) + "}"
                      : "Could not start the VPN connection to " + server + failureWords(failure));
        return 1;
    }
    if (!json)
        out.line("Connecting to " + server + "…");
    // Down before it was ever seen changing counts as failed only after a few seconds, so that
    // a service that reports the start late is not taken for one that refused it.
    bool seenChanging = false;
    const auto startedAt = std::chrono::steady_clock::now();
    const auto status = awaitStatus(module, connectSeconds, [&](const Status& status) {
        seenChanging = seenChanging || status.state == 1;
        // Up ends the wait at once and changing continues it. Reads of 0, 0, 1, 0 at
        // quarter-second steps end at the fourth, since the 1 was seen; 0 alone ends it only after
        // 5 seconds.
        return status.state == 2 || (status.state == 0 && (seenChanging || std::chrono::steady_clock::now() - startedAt > std::chrono::seconds(5)));
    });
    const bool connected = status.state == 2;
    // Asked for after a timeout as well, when the state may still be 1: the JSON then carries the
    // reason, if there is one, while the sentence leaves it out.
    const auto failure = connected ? std::nullopt : lastFailure(module);
    if (json)
        out.line(std::string("{\"connected\":") + (connected ? "true" : "false") + ",\"started\":true," + statusJson(status) + failureJson(failure) + "}");
    else if (connected)
        out.line(describe(status) + " to " + server + ".");
    else if (status.state == 1)
        out.line("Still connecting to " + server + " after " + std::to_string(int(connectSeconds)) + " s; giving up waiting.");
    else
        out.line("The VPN connection to " + server + " failed" + failureWords(failure));
    return connected ? 0 : 1;
}

int disconnect(Output& out, vpn::RNIpSecVpn& module, bool json)
{
    // A true answer is taken as the request being accepted, not as the tunnel being down, hence
    // the wait that follows.
    if (!isTrue(awaitVpn(&vpn::RNIpSecVpn::disconnectVpn, module))) {
        out.line(json ? "{\"disconnected\":false}" : "The VPN service did not take the stop.");
        return 1;
    }
    const auto status = awaitStatus(module, disconnectSeconds, [](const Status& status) { return status.state == 0; });
    const bool down = status.state == 0;
    out.line(json ? std::string("{\"disconnected\":") + (down ? "true" : "false") + "," + statusJson(status) + "}"
                  : down ? "Disconnected." : "Still disconnecting; giving up waiting.");
    return down ? 0 : 1;
}

int remove(Output& out, vpn::RNIpSecVpn& module, bool json)
{
    const bool removed = isTrue(awaitVpn(&vpn::RNIpSecVpn::removeVpn, module));
    out.line(json ? std::string("{\"removed\":") + (removed ? "true" : "false") + "}"
                  : removed ? "Removed the saved VPN configuration." : "Could not remove the saved VPN configuration.");
    return removed ? 0 : 1;
}

int ping(Output& out, device::NativeUtils module, const std::string& host, bool json)
{
    const auto report = awaitAnswer([&](auto answer) { module.measureLatency(host, answer, [](std::string, std::string) {}); }, answerSeconds);
    const auto* outcomeValue = report ? report->find("outcome") : nullptr;
    // No report in time and a report without an outcome both become "noAnswer", which the last
    // branch below words like any outcome not named there.
    const std::string outcome = outcomeValue ? std::get<std::string>(outcomeValue->value) : "noAnswer";
    const std::int64_t milliseconds = report ? integerOf(report->find("milliseconds"), -1) : -1;
    const auto* message = report ? report->find("message") : nullptr;
    const bool answered = outcome == "answered";
    if (json) {
        out.line("{\"host\":" + jsonText(host) + ",\"outcome\":" + jsonText(outcome)
            + (answered ? ",\"milliseconds\":" + std::to_string(milliseconds) : "") + "}");
    } else if (answered) {
        out.line(host + ": " + (milliseconds < 1 ? "< 1 ms" : std::to_string(milliseconds) + " ms"));
    } else if (outcome == "unknownHost") {
        out.line(host + ": the name was not found");
    } else if (outcome == "unavailable") {
        out.line(host + ": cannot measure here. " + (message ? std::get<std::string>(message->value) + "." : ""));
    } else {
        out.line(host + ": no answer");
    }
    return answered ? 0 : 1;
}

} // namespace

int runCommand(const RunCommand& command, const modules::ModuleServices& services)
{
    // Made before the modules, so that what they print from construction on goes to standard
    // error.
    Output out;
    vpn::RNIpSecVpn vpnModule(services.vpnManager, services.keychain);
    switch (command.action) {
    case RunCommand::Action::Status:
        return showStatus(out, vpnModule, command.json);
    case RunCommand::Action::Connect:
        // parseCommandLine lets a command through only with its full operands; at() would throw
        // for a RunCommand built otherwise with too few.
        return connect(out, vpnModule, command.operands.at(0), command.operands.at(1), command.json);
    case RunCommand::Action::Disconnect:
        return disconnect(out, vpnModule, command.json);
    case RunCommand::Action::Remove:
        return remove(out, vpnModule, command.json);
    case RunCommand::Action::Ping:
        return ping(out, device::NativeUtils(services.openIcmpSocket), command.operands.at(0), command.json);
    }
    // Reached only when the action holds none of the enumerators; 2 keeps this apart from a
    // command that failed with 1.
    return 2;
}

} // namespace kelo::shell
