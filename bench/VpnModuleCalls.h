// RNIpSecVpn driven from a benchmark: each call waits for its answer, a state is waited for
// by polling getStatus every 2 ms (as fast as a script could), and the reference tools run
// as child processes with their output dropped. A benchmark that cannot go on says why on
// standard error and exits 1 (2 when it runs outside the test bed it needs).
#pragma once

#include "vpn/VPNModule.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kelo::bench {

[[noreturn]] inline void giveUp(const char* benchmark, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", benchmark, why.c_str());
    std::exit(1);
}

// A variable the VPN test bed (tests/fixtures/vpn-testbed) gives; outside the bed, says so and
// exits 2.
inline std::string testbedVariable(const char* benchmark, const char* name)
{
    const char* value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "%s: %s is not set: run this inside tests/fixtures/vpn-testbed\n", benchmark, name);
        std::exit(2);
    }
    return value;
}

// The test bed user's password, from the file KELO_VPN_PASSWORD_FILE names.
inline std::string testbedPassword(const char* benchmark)
{
    const auto path = testbedVariable(benchmark, "KELO_VPN_PASSWORD_FILE");
    std::ifstream file(path);
    if (!file)
        giveUp(benchmark, "cannot read the password file " + path);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// Calls a method of the module and waits for its answer.
inline platform::ScriptValue answer(const std::function<void(platform::PromiseResolve)>& method)
{
    std::promise<platform::ScriptValue> settled;
    method([&](platform::ScriptValue value) { settled.set_value(std::move(value)); });
    return settled.get_future().get();
}

inline std::int64_t vpnState(vpn::RNIpSecVpn& module)
{
    const auto status = answer([&](auto resolve) { module.getStatus(std::move(resolve), [](auto, auto) { }); });
    const auto& dictionary = std::get<platform::ScriptDictionary>(status.value);
    return std::get<std::int64_t>(dictionary.front().second.value);
}

// Polls until `wanted`; answers how many readings on the way were `wrong`.
inline long waitForVpnState(const char* benchmark, vpn::RNIpSecVpn& module, std::int64_t wanted, std::int64_t wrong = -1)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    long wrongReadings = 0;
    for (auto state = vpnState(module); state != wanted; state = vpnState(module)) {
        wrongReadings += state == wrong;
        if (std::chrono::steady_clock::now() > end)
            giveUp(benchmark, "the tunnel did not reach state " + std::to_string(wanted) + " within 15 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return wrongReadings;
}

// connect, then the wait for state 2; answers how many readings said 0 on the way (a tunnel
// that is connecting is not disconnected).
inline long connectUntilUp(const char* benchmark, vpn::RNIpSecVpn& module, const std::string& server, const std::string& user,
    const std::string& password)
{
    const auto started = answer([&](auto resolve) { module.connect(server, user, password, std::move(resolve), [](auto, auto) { }); });
    if (started != platform::ScriptValue(true))
        giveUp(benchmark, "connect answered false");
    return waitForVpnState(benchmark, module, 2, 0);
}

// disconnect, then the wait for state 0.
inline void disconnectUntilDown(const char* benchmark, vpn::RNIpSecVpn& module)
{
    answer([&](auto resolve) { module.disconnect(std::move(resolve), [](auto, auto) { }); });
    waitForVpnState(benchmark, module, 0);
}

// Runs a program found on PATH with its standard output dropped; answers its exit status.
inline int runTool(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!std::freopen("/dev/null", "w", stdout))
            ::_exit(126);
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace kelo::bench
