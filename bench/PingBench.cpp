// The latency probe (NativeUtils::probe, which getPing and measureLatency answer from) and its
// echo engine (Sondar) against the test peer of the ICMP test bed, each beside iputils' `ping`
// and `fping` on the same address in the same run. Runs only inside tests/fixtures/icmp-testbed
// (scripts/bench starts it there with --record-replies), where ICMP echo sockets are allowed,
// every address is in the test bed's namespace, and the peer records how long it held each
// request. Under load, two processes of the benchmark's own spin on the CPU meanwhile
// (bench/CpuLoad.h; started before the figure and stopped after it, by PID).
//
// Figures, each with its references, the ratio and the target (the measured side and the
// references alternate in rounds, so that all see the same state of the machine):
//   agreement  200 probes to the 20 ms peer, one after another, beside `ping -i 0.05` and
//              `fping -p 50` to the same peer; idle, then under load: the share of getPing
//              answers (whole milliseconds, truncated) within 1 ms of iputils' median RTT,
//              next to the same share of the probes' exact durations and of each reference.
//   overhead   Sondar's durations for 200 echoes to an address the kernel answers (the test
//              bed's own 198.18.0.1, and 127.0.0.1), under load, median, minus iputils'
//              median round trip to the same address (the kernel's round trip: iputils times
//              replies with kernel time stamps); fping and a plain blocking ICMP socket timed
//              in user space beside.
//   burst      1,000 probes to the 20 ms peer, all called at once under load, then the main
//              loop runs until all have answered: each duration against the time the peer held
//              that request (from its record, matched by echo identifier), so the peer's own
//              lateness under load is not counted against the probe; wall time beside one
//              probe alone, peak threads beside the dispatch pool, descriptors after beside
//              before. Twice: called from the main thread before the loop runs, and from a
//              serial queue while it runs, the way the runtime calls a module's method.
//
//   bench_ping [--benchmark_filter=REGEX]   runs the figures whose name matches REGEX;
//                                           other --benchmark_* options are ignored.
#include "CpuLoad.h"
#include "PeerRecord.h"
#include "PingBenchSupport.h"

#include "device/LatencyProbe.h"

using namespace kelo;
using namespace kelo::bench;

namespace {

std::string loadName(bool loaded)
{
    return loaded ? "under load (" + std::to_string(busyProcesses) + " busy processes)" : "idle";
}

// ---- the figures -----------------------------------------------------------------------

// 1. Sequential probes against iputils' and fping's RTTs to the same peer.
void agreementWhile(bool loaded)
{
    constexpr int rounds = 4, perRound = 50, probes = rounds * perRound, warmUps = 3;
    std::printf("   %s\n", loadName(loaded).c_str());
    std::fflush(stdout);
    std::optional<CpuLoad> load;
    if (loaded)
        load.emplace(busyProcesses);
    for (int i = 0; i < warmUps; ++i)
        probeOnce(delayedPeer);
    std::vector<double> durationsMs, getPingMs, iputilsMs, fpingMs;
    for (int round = 0; round < rounds; ++round) {
        auto iputils = runReference(iputilsPing, { "-c", std::to_string(perRound), "-i", "0.05", "-w", "20" }, delayedPeer);
        iputilsMs.insert(iputilsMs.end(), iputils.rttMs.begin(), iputils.rttMs.end());
        auto other = runReference(fping, { "-c", std::to_string(perRound), "-p", "50", "-t", "1000" }, delayedPeer);
        fpingMs.insert(fpingMs.end(), other.rttMs.begin(), other.rttMs.end());
        for (int i = 0; i < perRound; ++i) {
            if (auto answer = probeOnce(delayedPeer)) {
                durationsMs.push_back(answer->first);
                ping::PingResponse response;
                response.duration = answer->first / 1000;
                getPingMs.push_back(double(device::latencyInMilliseconds(response)));
            }
        }
    }
    if (iputilsMs.empty()) {
        std::printf("   iputils gave no round trips; no figure\n");
        return;
    }
    const double reference = median(iputilsMs);
    // A missing answer counts as outside: shares are of what was asked for.
    auto share = [&](const std::vector<double>& ms, std::size_t asked) {
        auto within = std::ranges::count_if(ms, [&](double value) { return std::abs(value - reference) <= 1.0; });
        return 100.0 * double(within) / double(asked);
    };
    std::printf("     %-32s %8s %8s %8s %8s %12s\n", "", "replies", "median", "p90", "max", "within 1 ms");
    auto row = [&](const char* what, const std::vector<double>& ms, std::size_t asked) {
        std::printf("     %-32s %8zu %8.2f %8.2f %8.2f %11.1f%%\n", what, ms.size(), median(ms), quantile(ms, 0.9),
            quantile(ms, 1.0), share(ms, asked));
    };
    row("getPing (whole ms, truncated)", getPingMs, probes);
    row("probe duration", durationsMs, probes);
    row("iputils ping (ref.)", iputilsMs, probes);
    row("fping (ref.)", fpingMs, probes);
    const double measured = share(getPingMs, probes);
    std::printf("     ratio of shares (getPing / iputils): %.3f; probe median - iputils median %+.3f ms, p90 %+.3f ms\n",
        measured / share(iputilsMs, probes), median(durationsMs) - reference, quantile(durationsMs, 0.9) - quantile(iputilsMs, 0.9));
    std::printf("     target: getPing share within 1 ms of iputils' median (%.2f ms) >= 99%% -- %s\n", reference,
        verdict(measured >= 99.0));
}

bool agreement()
{
    std::printf("-- agreement: 200 probes to %s (replies after %.0f ms), one after another, beside iputils ping -i 0.05 "
                "and fping -p 50 to the same peer; 4 rounds of 50 from each, alternating\n", delayedPeer.c_str(), peerDelayMs);
    for (bool loaded : { false, true })
        agreementWhile(loaded);
    return true;
}

// 2. Sondar's own time per echo, beyond the kernel's round trip.

// Sondar's durations (µs) of `echoes` echoes to `address`, one after another; fewer when
// some failed (counted in `failures`).
std::vector<double> sondarDurations(const std::string& address, int echoes, double interval, int& failures)
{
    auto created = ping::Sondar::createWithIPv4Address(address, ping::PingConfiguration(interval, 1.0), platform::DispatchQueue::global(),
        platform::PingSocket::create);
    if (!created) {
        std::printf("   %s: no pinger: %s\n", address.c_str(), created.error().description().c_str());
        failures += echoes;
        return {};
    }
    struct Collected {
        std::mutex mutex;
        std::vector<double> durationsUs;
        int failures = 0;
        std::atomic<int> results = 0;
    };
    auto collected = std::make_shared<Collected>();
    auto pinger = *created;
    pinger->observer = [collected](const ping::PingResponse& response) {
        {
            std::lock_guard lock(collected->mutex);
            if (response.error || !response.duration)
                ++collected->failures;
            else
                collected->durationsUs.push_back(*response.duration * 1e6);
        }
        ++collected->results;
        platform::RunLoop::main().stop();
    };
    pinger->targetCount = echoes;
    if (auto error = pinger->beginCycle()) {
        std::printf("   %s: the cycle did not start: %s\n", address.c_str(), error->description().c_str());
        failures += echoes;
        return {};
    }
    runMainLoopUntil([&] { return collected->results >= echoes; }, 30);
    pinger->shutDown(true); // already done after its target, unless it was late
    std::lock_guard lock(collected->mutex);
    failures += collected->failures + (echoes - int(collected->durationsUs.size()) - collected->failures);
    return collected->durationsUs;
}

// User-space round trips (µs) of `echoes` echoes on one plain blocking ICMP datagram socket,
// `interval` seconds apart: from before sendto to after recv. The kernel fills in the
// identifier and the checksum. Answers fewer when some went unanswered for a second.
std::vector<double> plainSocketRoundTrips(const std::string& address, int echoes, double interval)
{
    std::vector<double> roundTripsUs;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return roundTripsUs;
    timeval second { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    for (int i = 0; i < echoes; ++i) {
        std::uint8_t request[24] = { 8, 0, 0, 0, 0, 0, std::uint8_t(i >> 8), std::uint8_t(i) };
        std::uint8_t reply[1500];
        auto start = std::chrono::steady_clock::now();
        if (::sendto(fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            continue;
        for (;;) { // the reply to this request, skipping any late one
            auto n = ::recv(fd, reply, sizeof reply, 0);
            if (n < 0)
                break;
            if (n >= 8 && reply[0] == 0 && reply[6] == request[6] && reply[7] == request[7]) {
                roundTripsUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    }
    ::close(fd);
    return roundTripsUs;
}

bool overhead()
{
    constexpr int rounds = 4, perRound = 50;
    constexpr int echoes = rounds * perRound;
    std::printf("-- overhead: Sondar's duration for %d echoes to an address the kernel answers, beside iputils ping "
                "(kernel time stamps: the kernel's round trip) and fping to the same address, %s; %d rounds of %d echoes "
                "from each, alternating, 10 ms apart. Also shown: a plain blocking ICMP socket, user-space time\n",
        echoes, loadName(true).c_str(), rounds, perRound);
    std::printf("   %-12s %-30s %10s %10s %8s\n", "address", "", "median µs", "p90 µs", "replies");
    std::fflush(stdout);
    CpuLoad load(busyProcesses);
    bool met = true;
    for (const std::string& address : { dotted(peer::testbedAddress), std::string("127.0.0.1") }) {
        std::vector<double> sondarUs, iputilsUs, fpingUs, plainUs;
        int failures = 0;
        for (int round = 0; round < rounds; ++round) {
            auto durations = sondarDurations(address, perRound, 0.01, failures);
            sondarUs.insert(sondarUs.end(), durations.begin(), durations.end());
            for (double ms : runReference(iputilsPing, { "-c", std::to_string(perRound), "-i", "0.01", "-w", "10" }, address).rttMs)
                iputilsUs.push_back(ms * 1000);
            for (double ms : runReference(fping, { "-c", std::to_string(perRound), "-p", "10", "-t", "1000" }, address).rttMs)
                fpingUs.push_back(ms * 1000);
            auto plain = plainSocketRoundTrips(address, perRound, 0.01);
            plainUs.insert(plainUs.end(), plain.begin(), plain.end());
        }
        double sondar = median(sondarUs), reference = median(iputilsUs), plain = median(plainUs);
        double extra = sondar - reference;
        met = met && extra <= 50.0 && failures == 0;
        auto row = [&](const char* address, const char* what, const std::vector<double>& samples) {
            std::printf("   %-12s %-30s %10.1f %10.1f %8zu\n", address, what, median(samples), quantile(samples, 0.9), samples.size());
        };
        row(address.c_str(), "Sondar duration", sondarUs);
        row("", "iputils ping (ref.)", iputilsUs);
        row("", "fping (ref.)", fpingUs);
        row("", "plain socket, user space", plainUs);
        std::printf("   %-12s overhead (Sondar - iputils) %.1f µs, ratio %.2f; Sondar - fping %.1f µs; Sondar - plain socket %.1f µs%s\n",
            "", extra, sondar / reference, sondar - median(fpingUs), sondar - plain,
            failures ? (", Sondar failures: " + std::to_string(failures)).c_str() : "");
    }
    std::printf("   target: engine overhead (median, Sondar - kernel round trip) <= 50 µs at each address -- %s\n", verdict(met));
    return true;
}

} // namespace

bool burst(); // PingBurstBench.cpp

int main(int argc, char** argv)
{
    std::optional<std::regex> filter;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--benchmark_filter="))
            filter.emplace(std::string(argument.substr(19)));
        else if (!argument.starts_with("--benchmark_")) {
            std::fprintf(stderr, "usage: bench_ping [--benchmark_filter=REGEX]\n");
            return 2;
        }
    }
    if (!std::getenv("KELO_ICMP_TESTBED")) {
        std::fprintf(stderr, "bench_ping: run this under tests/fixtures/icmp-testbed --record-replies "
                             "(build/tests/fixtures/icmp-testbed)\n");
        return 1;
    }
    ::setenv("LC_ALL", "C", 1); // the reference pingers print their times with a decimal point

    std::pair<const char*, bool (*)()> figures[] = { { "agreement", agreement }, { "overhead", overhead }, { "burst", burst } };
    bool ok = true;
    auto start = platform::TimeStamp::now();
    for (auto [name, figure] : figures) {
        if (filter && !std::regex_search(name, *filter))
            continue;
        ok = figure() && ok;
        std::fflush(stdout);
    }
    std::printf("(bench_ping ran %.1f s)\n", platform::TimeStamp::now().timeIntervalSince(start).count());
    return ok ? 0 : 1;
}
