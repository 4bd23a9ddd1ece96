// Device identity through the real runtime: NativeUtils registered as the program
// registers it, reading its platform files from fixtures.
#include "support/TemporaryDirectory.h"
#include "support/RuntimeHarness.h"

#include "modules/NativeUtilsModule.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace kelo;

namespace {

// The fixture the next runtime's NativeUtils instance reads (one instance per runtime).
std::filesystem::path fixtureRoot = "/nonexistent";

// Identity asks for no echo socket: none can be opened here.
std::expected<std::shared_ptr<platform::IcmpSocket>, std::error_code> noEchoSocket(platform::IcmpSocket::DataCallback)
{
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
}

// Registration happens while the program's static objects are initialised, before any test creates
// a runtime. The factory reads fixtureRoot when it is called, not here, so each new instance gets
// the folder set last.
const bool registered = [] {
    runtime::registerModuleClass(
        modules::nativeUtilsModuleClass([] { return std::make_shared<device::NativeUtils>(noEchoSocket, fixtureRoot); }));
    return true;
}();

// Sets the folder before it creates the bridge, because the module instance takes its root when it
// is made. Every call has a bridge of its own, which stands for a restart of the program. A failed
// evaluation comes back as text beginning with "error: ", so the comparison fails and shows the
// reason.
std::string evaluateWithFixture(const TemporaryDirectory& fixture, const std::string& expression)
{
    fixtureRoot = fixture.path();
    auto bridge = runtime::Bridge::createWithoutBundle();
    auto result = test::evaluate(*bridge, expression);
    return result ? *result : "error: " + result.error();
}

} // namespace

// The JSON text is compared whole, so a method added, removed or listed in another order fails
// this test.
TEST(DeviceIdentity, TheScriptSeesTheModulesMethods)
{
    TemporaryDirectory fixture;
    EXPECT_EQ(evaluateWithFixture(fixture, "Object.keys(Kelo.modules.NativeUtils)"),
        R"(["getDeviceID","getDeviceName","getPing","measureLatency","showNotification"])");
}

// The fixture holds no machine ID, so without a usable serial the answer must be "Unknown". A
// serial of white space alone is still a serial and gives "", while bytes that are not valid UTF-8
// count as none.
TEST(DeviceIdentity, DeviceIDIsTheTrimmedSerialOrUnknown)
{
    struct Case {
        const char* name;
        // Without a value no file is written, which differs from an empty file.
        std::optional<std::string> productSerial;
        const char* expected; // as JSON
    };
    const Case cases[] = {
        { "plain", "C02XK0XXJGH5", R"("C02XK0XXJGH5")" },
        { "trailing blanks and newline", "C02XK0XXJGH5  \t\n", R"("C02XK0XXJGH5")" },
        { "leading and inner blanks", "\n  ABC 123\r\n", R"("ABC 123")" },
        { "unicode spaces", "\u00a0\u3000SERIAL\u2028\u0085", R"("SERIAL")" },
        { "only white space", " \n\t ", R"("")" },
        { "not a text", std::string("\xff\xfe\x01serial", 9), R"("Unknown")" },
        { "no serial at all", std::nullopt, R"("Unknown")" },
    };
    for (const auto& c : cases) {
        // A new directory per case, so no serial is left over from the case before.
        TemporaryDirectory fixture;
        if (c.productSerial)
            fixture.write("sys/class/dmi/id/product_serial", *c.productSerial);
        EXPECT_EQ(evaluateWithFixture(fixture, "await Kelo.modules.NativeUtils.getDeviceID()"), c.expected) << c.name;
    }
}

// `first` and `again` come from separate runtimes over the same files, which covers restarts. The
// three calls made together in one runtime go into a Set, whose size is 1 only if all three
// answers are equal.
TEST(DeviceIdentity, DeviceIDIsStableAcrossCallsAndRestarts)
{
    TemporaryDirectory fixture;
    fixture.write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    auto first = evaluateWithFixture(fixture, "await Kelo.modules.NativeUtils.getDeviceID()");
    auto calls = evaluateWithFixture(fixture,
        "new Set(await Promise.all([1, 2, 3].map(() => Kelo.modules.NativeUtils.getDeviceID()))).size");
    auto again = evaluateWithFixture(fixture, "await Kelo.modules.NativeUtils.getDeviceID()");
    // 36 characters of UUID and two quotation marks make 38.
    EXPECT_EQ(first.size(), 38u) << first; // a quoted UUID derived from the machine ID
    EXPECT_EQ(first, again);
    EXPECT_EQ(calls, "1");
}

// The first case has both files and expects the pretty name, so that one wins over the host name.
// Its apostrophe and blank must come through as they are.
TEST(DeviceIdentity, DeviceNameIsTheNameUnchangedOrNothing)
{
    struct Case {
        const char* name;
        std::optional<std::string> machineInfo, hostname;
        const char* expected;
    };
    const Case cases[] = {
        { "pretty name", "PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "anna-laptop\n", R"("Anna's Laptop")" },
        { "static name", std::nullopt, "anna-laptop\n", R"("anna-laptop")" },
        { "no name", std::nullopt, std::nullopt, "true" },
    };
    for (const auto& c : cases) {
        TemporaryDirectory fixture;
        if (c.machineInfo)
            fixture.write("etc/machine-info", *c.machineInfo);
        if (c.hostname)
            fixture.write("etc/hostname", *c.hostname);
        // The nameless case compares inside the script and expects "true", which tells undefined
        // apart from an empty text.
        auto expression = c.machineInfo || c.hostname
            ? "await Kelo.modules.NativeUtils.getDeviceName()"
            // no name: undefined, not "" and not "Unknown"
            : "await Kelo.modules.NativeUtils.getDeviceName().then(n => n === undefined)";
        EXPECT_EQ(evaluateWithFixture(fixture, expression), c.expected) << c.name;
    }
}
