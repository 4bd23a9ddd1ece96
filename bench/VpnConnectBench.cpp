// How long a tunnel takes to come up: from RNIpSecVpn's `connect` until `getStatus` answers
// state 2 (polled every 2 ms, as fast as a script could), beside strongSwan's own
// `swanctl --initiate` of the same connection on the same two daemons, which returns when
// the tunnel is up. The sides alternate in rounds; after each run the tunnel is taken down
// (not timed). Runs only inside tests/fixtures/vpn-testbed (scripts/bench starts it there).
// Target: median within the reference's median + 50 ms.
#include "Alternation.h"
#include "VpnModuleCalls.h"
#include "platform/vpn/charon/CharonConnection.h"
#include "platform/vpn/charon/ViciSession.h"
#include "modules/SystemServices.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

using namespace kelo;
using namespace kelo::bench;

namespace {

constexpr Schedule schedule { .rounds = 4, .perRound = 10, .warmUps = 2 };
constexpr const char* referenceName = "kelo-reference";

std::string environment(const char* name)
{
    return testbedVariable("bench_vpn", name);
}

// The daemon's own client, to the test bed's client daemon; answers its exit status.
int swanctl(std::initializer_list<const char*> arguments)
{
    std::vector<std::string> command { "swanctl" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), { "--uri", environment("KELO_VICI_SOCKET") });
    return runTool(command);
}

// The reference connection: the one the module loads, under another name, with its secret.
void loadReference(const std::string& server, const std::string& user, const std::string& password)
{
    platform::VPNProtocolIKEv2 protocol;
    protocol.username = user;
    protocol.remoteIdentifier = vpn::configuredRemoteIdentifier;
    protocol.serverAddress = server;
    platform::ViciSection secret;
    secret.add("id", "kelo-reference-password").add("type", "EAP").add("data", password).addList("owners", { user });
    auto session = platform::ViciSession::open(platform::ViciSocketLocation::fromEnvironment());
    if (!session || !session->request("load-shared", secret)
        || !session->request("load-conn", platform::CharonConnection::definition(referenceName, protocol))) {
        std::fprintf(stderr, "bench_vpn: cannot load the reference connection\n");
        std::exit(1);
    }
}

bool referenceUp()
{
    auto session = platform::ViciSession::open(platform::ViciSocketLocation::fromEnvironment());
    if (!session)
        return false;
    auto sas = session->streamedRequest("list-sas", "list-sa", platform::ViciSection().add("ike", referenceName));
    return sas && !sas->empty();
}

} // namespace

int main()
{
    const auto server = environment("KELO_VPN_SERVER");
    const auto user = environment("KELO_VPN_USER");
    const auto password = testbedPassword("bench_vpn");
    loadReference(server, user, password);

    const auto services = modules::systemServices();
    vpn::RNIpSecVpn module(services.vpnManager, services.keychain);
    const auto samples = alternated(schedule, {
        {
            .run = [&] { connectUntilUp("bench_vpn", module, server, user, password); },
            .after = [&] { disconnectUntilDown("bench_vpn", module); },
        },
        {
            .run = [] {
                if (swanctl({ "--initiate", "--ike", referenceName, "--child", referenceName }) != 0) {
                    std::fprintf(stderr, "bench_vpn: swanctl --initiate failed\n");
                    std::exit(1);
                }
            },
            .after = [] {
                swanctl({ "--terminate", "--ike", referenceName, "--timeout", "-1" });
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                while (referenceUp()) {
                    if (std::chrono::steady_clock::now() > end) {
                        std::fprintf(stderr, "bench_vpn: the reference tunnel did not go down\n");
                        std::exit(1);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            },
        },
    });
    answer([&](auto resolve) { module.remove(std::move(resolve), [](auto, auto) { }); });

    std::printf("VPN connect until connected: %d runs of each side after %d not counted, in %d rounds alternating\n",
        schedule.rounds * schedule.perRound, schedule.warmUps, schedule.rounds);
    printHeader();
    printRow("connect -> getStatus state 2 (RNIpSecVpn)", samples[0]);
    printRow("swanctl --initiate on the same daemons (ref.)", samples[1]);
    const double limit = median(samples[1]) + 50;
    std::printf("   target: median <= reference + 50 ms = %.2f ms: %s (difference %+.2f ms)\n", limit,
        verdict(median(samples[0]) <= limit), median(samples[0]) - median(samples[1]));
    return 0;
}
