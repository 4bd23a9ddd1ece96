// Soak of RNIpSecVpn: many connect/disconnect cycles in one process, watching what the
// process holds. Each cycle is connect, the wait for getStatus state 2, disconnect, the wait
// for state 0 (VpnModuleCalls.h; each wait gives up after 15 s). At the start, the middle and
// the end it prints the open file descriptors, threads and resident memory; every 100 cycles
// the rate; at the end the growth from start to end, and how many status readings said 0
// while a tunnel was connecting. A failed cycle is named and ends the run
// with status 1. Runs only inside tests/fixtures/vpn-testbed (`scripts/bench bench_vpn_soak`
// starts it there).
//
// The figures are printed, not judged: a connection's first use sets up things that last for
// the process (the dispatch queues' threads, the keyring's bus connection), so the line
// before the first cycle is shown as well, and "start" is the state after the first cycle.
#include "VpnModuleCalls.h"
#include "modules/SystemServices.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kelo;
using namespace kelo::bench;

namespace {

constexpr const char* benchmark = "bench_vpn_soak";
constexpr long defaultCycles = 1000;
constexpr long progressEvery = 100;

void usage(std::FILE* to)
{
    std::fprintf(to,
        "usage: %s [--cycles N]\n"
        "  Connects and disconnects RNIpSecVpn N times (default %ld) inside tests/fixtures/vpn-testbed,\n"
        "  printing open file descriptors, threads and resident memory at the start, middle and end.\n"
        "  --cycles N   the number of connect/disconnect cycles (at least 1)\n"
        "  --help       prints this\n",
        benchmark, defaultCycles);
}

struct ProcessFigures {
    long fds = 0;
    long threads = 0;
    long rssKiB = 0;
};

// A field of /proc/self/status ("Threads:", "VmRSS:"), as a number.
long statusField(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    giveUp(benchmark, std::string("no ") + field + " in /proc/self/status");
}

ProcessFigures processFigures()
{
    ProcessFigures figures;
    // The listing's own descriptor is among the entries; it is not counted.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++figures.fds;
    --figures.fds;
    figures.threads = statusField("Threads:");
    figures.rssKiB = statusField("VmRSS:");
    return figures;
}

void printFigures(const char* when, long cycle, long cycles, const ProcessFigures& figures)
{
    std::printf("  %-7s cycle %5ld/%ld: %3ld fds, %3ld threads, RSS %7ld KiB\n", when, cycle, cycles, figures.fds,
        figures.threads, figures.rssKiB);
    std::fflush(stdout);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    long cycles = defaultCycles;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            usage(stdout);
            return 0;
        }
        if (argument == "--cycles" && i + 1 < argc) {
            char* end = nullptr;
            cycles = std::strtol(argv[++i], &end, 10);
            if (*end == '\0' && cycles >= 1)
                continue;
            std::fprintf(stderr, "%s: --cycles wants a whole number of at least 1, not %s\n", benchmark, argv[i]);
        }
        usage(stderr);
        return 2;
    }

    const auto server = testbedVariable(benchmark, "KELO_VPN_SERVER");
    const auto user = testbedVariable(benchmark, "KELO_VPN_USER");
    const auto password = testbedPassword(benchmark);

    const auto services = modules::systemServices();
    vpn::RNIpSecVpn module(services.vpnManager, services.keychain);
    std::printf("RNIpSecVpn connect/disconnect soak: %ld cycles (connect, state 2, disconnect, state 0)\n", cycles);
    printFigures("before", 0, cycles, processFigures());

    ProcessFigures start;
    long wrongWhileConnecting = 0;
    const auto started = std::chrono::steady_clock::now();
    auto lastProgress = started;
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        const std::string where = std::string(benchmark) + ": cycle " + std::to_string(cycle) + " of " + std::to_string(cycles);
        wrongWhileConnecting += connectUntilUp(where.c_str(), module, server, user, password);
        disconnectUntilDown(where.c_str(), module);

        if (cycle == 1) {
            start = processFigures();
            printFigures("start", cycle, cycles, start);
        }
        if (cycle % progressEvery == 0) {
            const double interval = secondsSince(lastProgress);
            lastProgress = std::chrono::steady_clock::now();
            std::printf("  cycle %5ld/%ld: %.2f cycles/s over the last %ld, %.2f overall\n", cycle, cycles,
                progressEvery / interval, progressEvery, cycle / secondsSince(started));
            std::fflush(stdout);
        }
        if (cycle == cycles / 2 && cycle > 1 && cycle < cycles)
            printFigures("middle", cycle, cycles, processFigures());
    }
    const double elapsed = secondsSince(started);
    const auto end = processFigures();
    if (cycles > 1)
        printFigures("end", cycles, cycles, end);
    answer([&](auto resolve) { module.remove(std::move(resolve), [](auto, auto) { }); });

    std::printf("  %ld cycles in %.1f s: %.2f cycles/s, %.1f ms a cycle\n", cycles, elapsed, cycles / elapsed,
        elapsed * 1000 / cycles);
    std::printf("  readings of state 0 between connect and state 2: %ld (target 0)\n", wrongWhileConnecting);
    std::printf("  end vs start (cycle 1): fds %+ld, threads %+ld, RSS %+ld KiB (x%.3f)\n", end.fds - start.fds,
        end.threads - start.threads, end.rssKiB - start.rssKiB, double(end.rssKiB) / double(start.rssKiB));
    return 0;
}
