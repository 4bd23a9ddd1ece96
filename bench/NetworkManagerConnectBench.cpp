// How long a tunnel takes to come up through NetworkManager: from RNIpSecVpn's `connect`
// until `getStatus` answers state 2, beside `nmcli connection up` of the same profile on the
// same NetworkManager and server, which returns when the tunnel is up (kelo's secret agent,
// in this process, answers both for the password). The sides alternate in rounds; after each
// run the tunnel is taken down (not timed). The very first connect is timed on its own: it is
// the first activation, when NetworkManager starts charon-nm.
//
// bench_vpn_nm SERVER USER < PASSWORD, run as an ordinary user inside
// tests/fixtures/nm-testbed (scripts/bench starts it there). Target: median within the
// reference's median + 20 ms.
#include "Alternation.h"
#include "VpnModuleCalls.h"
#include "modules/SystemServices.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

using namespace kelo;
using namespace kelo::bench;

namespace {

constexpr const char* benchmark = "bench_vpn_nm";
constexpr Schedule schedule { .rounds = 4, .perRound = 10, .warmUps = 2 };

double millisecondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVER USER < PASSWORD (inside tests/fixtures/nm-testbed, as its user)\n", benchmark);
        return 2;
    }
    const std::string server = argv[1];
    const std::string user = argv[2];
    const std::string password { std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>() };

    const auto services = modules::systemServices();
    vpn::RNIpSecVpn module(services.vpnManager, services.keychain);
    const double first = millisecondsOf([&] { connectUntilUp(benchmark, module, server, user, password); });
    disconnectUntilDown(benchmark, module);

    const auto samples = alternated(schedule, {
        {
            .run = [&] { connectUntilUp(benchmark, module, server, user, password); },
            .after = [&] { disconnectUntilDown(benchmark, module); },
        },
        {
            .run = [&] {
                if (runTool({ "nmcli", "--wait", "30", "connection", "up", "Kelo" }) != 0)
                    giveUp(benchmark, "nmcli connection up failed");
            },
            .after = [&] {
                runTool({ "nmcli", "connection", "down", "Kelo" });
                waitForVpnState(benchmark, module, 0);
            },
        },
    });
    answer([&](auto resolve) { module.remove(std::move(resolve), [](auto, auto) { }); });

    std::printf("VPN connect through NetworkManager until connected: %d runs of each side after %d not counted, in %d rounds alternating\n",
        schedule.rounds * schedule.perRound, schedule.warmUps, schedule.rounds);
    printHeader();
    printRow("first activation: connect -> state 2 (charon-nm started)", { first });
    printRow("connect -> getStatus state 2 (RNIpSecVpn)", samples[0]);
    printRow("nmcli connection up of the same profile (ref.)", samples[1]);
    const double limit = median(samples[1]) + 20;
    std::printf("   target: median <= reference + 20 ms = %.2f ms: %s (difference %+.2f ms)\n", limit,
        verdict(median(samples[0]) <= limit), median(samples[0]) - median(samples[1]));
    return 0;
}
