// The credential store (KeychainService) against the keyring test bed's real
// gnome-keyring-daemon, each figure beside a reference measured in the same run (the sides
// alternate in rounds, so that all see the same state of the machine). Runs only
// inside tests/fixtures/keyring-testbed; which figure runs follows from the test bed's state,
// and scripts/bench runs this program in both:
//
//   store    (unlocked) storeItem + itemReference of "password", 200 times after 5 not
//            counted: median and p90, beside libsecret's own calls for the same work
//            (secret_password_store_sync + secret_password_lookup_sync on its shared
//            service) and one D-Bus round trip to the daemon (Peer.Ping); first with the
//            machine quiet, then loaded by two busy processes the benchmark starts and
//            stops. Once while nothing else in the process holds its session bus
//            connection, as in a headless kelo, and once holding it, as an application
//            with a window does. Then each keychain call on its own, quiet.
//            Targets: median <= 1.5 x libsecret's, quiet and loaded; median <= 50 ms quiet.
//   failure  (without-daemon) storeItem + itemReference with nobody owning
//            org.freedesktop.secrets, 200 times: median and p90, beside connecting to the
//            bus and one call to the missing name. Target: median <= 100 ms.
//
//   bench_keychain [--benchmark_filter=REGEX]   runs the figure if its name matches REGEX;
//                                               other --benchmark_* options are ignored.
#include "Alternation.h"
#include "CpuLoad.h"
#include "Statistics.h"
#include "keyring/Bytes.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "vpn/KeychainService.h"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

using namespace kelo;
using namespace kelo::bench;
using kelo::test::bytesOf;

namespace {

constexpr Schedule schedule { .rounds = 4, .perRound = 50, .warmUps = 5 };
constexpr const char* secretsName = "org.freedesktop.secrets";

// One call to the keyring daemon's name on `bus`, whatever it answers.
void pingSecrets(GDBusConnection* bus)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, secretsName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

// The process's session bus connection, held or let go. While nothing in the process holds
// it, every keychain call connects anew; an application with a window holds it for good.
class SessionBus {
public:
    ~SessionBus() { release(); }
    GDBusConnection* hold()
    {
        if (!m_bus)
            m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        return m_bus;
    }
    // Also lets libsecret's shared service go, which holds the connection too.
    void release()
    {
        secret_service_disconnect();
        if (m_bus)
            g_object_unref(m_bus);
        m_bus = nullptr;
    }

private:
    GDBusConnection* m_bus = nullptr;
};

const SecretSchema referenceSchema = [] {
    SecretSchema schema {};
    schema.name = "kelo.bench.Reference";
    schema.attributes[0] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
    return schema;
}();

// libsecret's convenience calls for what storeItem + itemReference do: store a password (it
// replaces the item in place) and find it again (it reads the value too).
bool libsecretStoreAndLookup()
{
    const bool stored = secret_password_store_sync(&referenceSchema, SECRET_COLLECTION_DEFAULT, "Kelo", "hunter2", nullptr,
        nullptr, "account", "password", nullptr);
    gchar* found = secret_password_lookup_sync(&referenceSchema, nullptr, nullptr, "account", "password", nullptr);
    const bool ok = stored && found;
    secret_password_free(found);
    return ok;
}

// The 1, 5 and 15 minute load averages (/proc/loadavg): what else ran on the machine, which
// the figures of a shared machine need beside them.
std::string machineLoad()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return file ? one + " " + five + " " + fifteen : "unknown";
}

// storeItem + itemReference beside libsecret's store + lookup and a round trip, with `busy`
// processes spinning meanwhile; prints the rows and the ratios to libsecret.
void storeComparison(const char* load, int busy, SessionBus& bus)
{
    vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
    const auto storeAndReference = [&] {
        store.storeItem("password", "hunter2");
        return !store.itemReference("password").empty();
    };
    const std::string loadAverage = machineLoad();
    const CpuLoad spinning(busy);
    const auto samples = alternated(schedule, {
        { storeAndReference, [&] { bus.release(); } },
        { storeAndReference, [&] { bus.hold(); } },
        { libsecretStoreAndLookup, [&] { bus.hold(); } },
        { [&] { pingSecrets(bus.hold()); } },
    });

    std::printf("   %s (%zu busy processes; the machine's load average before: %s)\n", load, spinning.running(), loadAverage.c_str());
    printHeader();
    printRow("storeItem + itemReference", samples[0]);
    printRow("  the same, the process holding its session bus connection", samples[1]);
    printRow("libsecret store + lookup, its shared service (ref.)", samples[2]);
    printRow("one D-Bus round trip to the daemon (ref.)", samples[3]);
    const double ratio = median(samples[0]) / median(samples[2]);
    std::printf("   ratio to libsecret (medians): %.2f alone, %.2f holding the connection\n", ratio,
        median(samples[1]) / median(samples[2]));
    std::printf("   target %s: ratio <= 1.5 -- %s\n", load, verdict(ratio <= 1.5));
    if (busy == 0)
        std::printf("   target %s: median <= 50 ms -- %s\n", load, verdict(median(samples[0]) <= 50.0));
}

// Each keychain call on its own, alternating, each run finding the keyring as storeItem +
// itemReference find it: deleteItems an item to delete, addItem none in its place.
void eachCall(SessionBus& bus)
{
    platform::SecretServiceKeychain keychain;
    const platform::GenericPasswordAttributes attributes { .generic = bytesOf("password"), .account = bytesOf("password"), .service = "Kelo" };
    const auto add = [&] { static_cast<void>(keychain.addItem(attributes, bytesOf("hunter2"))); };
    const auto remove = [&] { static_cast<void>(keychain.deleteItems(attributes)); };
    std::vector<std::byte> reference;
    const auto refer = [&] { reference = keychain.copyPersistentReference(attributes).value_or(std::vector<std::byte>()); };
    const auto calls = alternated(schedule, {
        { remove, [&] { bus.release(); add(); }, add },
        { add, [&] { bus.release(); remove(); }, remove },
        { refer, [&] { bus.release(); add(); } },
        { [&] { static_cast<void>(keychain.copyValue(reference)); }, [&] { bus.release(); add(); refer(); } },
    });
    std::printf("   each keychain call alone, quiet, alternating (an item there to delete, none to add):\n");
    printHeader();
    const char* names[] = { "deleteItems", "addItem", "copyPersistentReference", "copyValue (what a tunnel start reads)" };
    for (std::size_t i = 0; i < calls.size(); ++i)
        printRow(std::string("  ") + names[i], calls[i]);
}

bool storeFigure()
{
    std::printf("-- store: storeItem + itemReference of \"password\" against gnome-keyring-daemon, %d times after %d "
                "not counted, in %d rounds alternating with the references; quiet, then loaded\n", schedule.rounds * schedule.perRound, schedule.warmUps, schedule.rounds);
    std::fflush(stdout);
    vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
    SessionBus bus;
    store.storeItem("password", "hunter2");
    if (store.itemReference("password").empty() || !libsecretStoreAndLookup()) {
        std::printf("   the keyring does not take the item; no figure\n");
        return false;
    }
    storeComparison("quiet", 0, bus);
    std::fflush(stdout);
    storeComparison("loaded", 2, bus);
    std::fflush(stdout);
    eachCall(bus);
    return true;
}

bool failureFigure()
{
    std::printf("-- failure: storeItem + itemReference of \"password\" with no keyring daemon on the bus, %d times after %d "
                "not counted, in %d rounds alternating with the reference\n", schedule.rounds * schedule.perRound, schedule.warmUps, schedule.rounds);
    std::fflush(stdout);
    vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
    bool gaveReference = false;
    const auto samples = alternated(schedule, {
        { [&] {
            store.storeItem("password", "hunter2");
            gaveReference = gaveReference || !store.itemReference("password").empty();
        } },
        { [] {
            SessionBus bus;
            pingSecrets(bus.hold());
        } },
    });
    printHeader();
    printRow("storeItem + itemReference (three keychain calls)", samples[0]);
    printRow("connecting to the bus + one call to the missing name (ref.)", samples[1]);
    std::printf("   ratio (medians): %.2f; a reference came back: %s\n", median(samples[0]) / median(samples[1]),
        gaveReference ? "yes (wrong)" : "no");
    std::printf("   target: median <= 100 ms -- %s\n", verdict(median(samples[0]) <= 100.0 && !gaveReference));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::regex> filter;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--benchmark_filter="))
            filter.emplace(std::string(argument.substr(19)));
        else if (!argument.starts_with("--benchmark_")) {
            std::fprintf(stderr, "usage: bench_keychain [--benchmark_filter=REGEX]\n");
            return 2;
        }
    }
    const char* state = std::getenv("KELO_KEYRING_TESTBED");
    if (!state) {
        std::fprintf(stderr, "bench_keychain: run this under tests/fixtures/keyring-testbed (build/tests/fixtures/keyring-testbed)\n");
        return 1;
    }
    const std::string_view testbed = state;
    const std::string name = testbed == "unlocked" ? "store" : testbed == "without-daemon" ? "failure" : "";
    if (name.empty()) {
        std::fprintf(stderr, "bench_keychain: no figure for the test bed state %s\n", state);
        return 1;
    }
    if (filter && !std::regex_search(name, *filter))
        return 0;
    return (name == "store" ? storeFigure() : failureFigure()) ? 0 : 1;
}
