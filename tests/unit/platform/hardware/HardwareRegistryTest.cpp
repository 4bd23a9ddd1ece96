/*
 * Builds small fake root directories and checks which serial number the registry reports from the
 * files in them. A readable product serial file wins and comes back unaltered, as text when it is
 * UTF-8 without a NUL and as raw bytes otherwise. When that file cannot be read, the serial is
 * derived from the machine ID, and a malformed or absent ID gives no serial at all. Most tests
 * write the files first and then go through serialUnder(), which makes a new registry for the
 * given root. The others keep one entry and read it repeatedly, to show that nothing is remembered
 * between reads.
 */
#include "platform/hardware/HardwareRegistry.h"

#include "support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kelo::platform {
namespace {

using testing::Optional;
using testing::VariantWith;

// Both paths are relative on purpose: appending an absolute path with operator/ would discard the
// fixture's root and reach the real system's files.
constexpr std::string_view productSerialFile = "sys/class/dmi/id/product_serial";
constexpr std::string_view machineIdFile = "etc/machine-id";

// Serials for these machine IDs were computed independently with Python's hmac module, by the
// derivation `systemd-id128 machine-id --app-specific=<serialApplicationKey>` performs. They must
// never change, or every installation's serial changes with them.
constexpr std::string_view machineIdA = "5f1e6a0c9b2d4e7f8a3c1b0d2e4f6a8c";
constexpr std::string_view serialA = "850A2ABD-EAE5-45D8-B5CA-7AE692BA1AAB";
constexpr std::string_view machineIdB = "0123456789abcdef0123456789abcdef";
constexpr std::string_view serialB = "727B1AD3-E9F5-410E-A583-DF13DD8A98C0";

// Gives the text the single trailing newline that a machine ID file normally ends with. Cases
// about a missing or doubled newline build their strings by hand.
std::string line(std::string_view text)
{
    return std::string(text) + '\n';
}

// The registry is a temporary that is gone before createProperty() runs, so an entry has to work
// without the registry it came from. value() throws when there is no entry, which fails the
// calling test instead of passing for a missing serial.
std::optional<RegistryProperty> serialUnder(const std::filesystem::path& root)
{
    const auto entry = HardwareRegistry(root).matchingService(platformExpertDeviceClass);
    return entry.value().createProperty(platformSerialNumberKey);
}

// Matches only a property that is present and holds the string alternative. The same bytes
// returned as a byte vector do not match, so this checks the type as well as the content.
auto isText(std::string_view text)
{
    return Optional(VariantWith<std::string>(std::string(text)));
}

// A valid machine ID is present in each round, so the match also proves that the product serial
// takes precedence over the derived one.
TEST(HardwareRegistryTest, ProductSerialIsReturnedByteForByte)
{
    // Trailing newlines, leading blanks, inner tabs and non-ASCII letters must all survive.
    // Trimming would turn the second serial into the first and change what callers see.
    const std::string_view serials[] = {
        "C02XL0GHJGH5",
        "C02XL0GHJGH5\n",
        "  C02 XL0\t \n",
        "Seriennummer \xc3\x84-1\n",
    };
    for (const auto serial : serials) {
        SCOPED_TRACE(serial);
        TemporaryDirectory fixture;
        fixture.write(productSerialFile, serial);
        fixture.write(machineIdFile, line(machineIdA));
        EXPECT_THAT(serialUnder(fixture.path()), isText(serial));
    }
}

TEST(HardwareRegistryTest, SerialThatIsNotUtf8TextIsData)
{
    // The second serial needs its explicit length of 6, because construction from a plain literal
    // would stop at the NUL and leave just "AB". A NUL is valid UTF-8, yet it still makes the
    // serial data rather than text.
    const std::string serials[] = {
        "\xff\xfeSN",
        std::string("AB\0CD\n", 6),
        "SN\xc3",         // truncated sequence
        "\xc0\xaf",       // overlong encoding of '/'
        "\xed\xa0\x80",   // UTF-16 surrogate
    };
    for (const auto& serial : serials) {
        SCOPED_TRACE(testing::PrintToString(serial));
        TemporaryDirectory fixture;
        fixture.write(productSerialFile, serial);
        // The expected value is a byte-by-byte copy, including the NUL and the newline. No machine
        // ID is written here, so falling back would give no property instead of these bytes.
        const auto bytes = std::as_bytes(std::span(serial));
        const std::vector<std::byte> data(bytes.begin(), bytes.end());
        EXPECT_THAT(serialUnder(fixture.path()), Optional(VariantWith<std::vector<std::byte>>(data)));
    }
}

TEST(HardwareRegistryTest, UnreadableProductSerialFallsBackToDerivedSerial)
{
    // Each case breaks reading in a different way: there is nothing at the path, the path is a
    // directory and has no bytes to read, or a link exists but its target does not. All three must
    // count as no product serial.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> makeUnreadable;
    } cases[] = {
        {"missing", [](const auto&) {}},
        {"a directory", [](const auto& path) { std::filesystem::create_directories(path); }},
        {"a dangling link",
         [](const auto& path) {
             // create_symlink() makes only the link itself, so its parent directories must exist
             // first. The relative target is looked up beside the link, where nothing has that
             // name.
             std::filesystem::create_directories(path.parent_path());
             std::filesystem::create_symlink("nowhere", path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory fixture;
        fixture.write(machineIdFile, line(machineIdA));
        c.makeUnreadable(fixture.path() / productSerialFile);
        EXPECT_THAT(serialUnder(fixture.path()), isText(serialA));
    }
}

TEST(HardwareRegistryTest, ProductSerialWithoutReadPermissionFallsBackToDerivedSerial)
{
    // With root's privileges the file would still be readable and the product serial would be
    // returned, so the expectation below could not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files regardless of permission bits";
    TemporaryDirectory fixture;
    fixture.write(machineIdFile, line(machineIdA));
    // The file is written first and then stripped of all permission bits. Asserting on chmod()
    // keeps a failed setup from looking like a failed fallback.
    ASSERT_EQ(::chmod(fixture.write(productSerialFile, "C02XL0GHJGH5\n").c_str(), 0), 0);
    EXPECT_THAT(serialUnder(fixture.path()), isText(serialA));
}

TEST(HardwareRegistryTest, DerivedSerialIsKeyedHashOfMachineId)
{
    // The first three rows are one ID with a newline, without one, and in upper case. They share a
    // serial, so neither the newline nor the case of the digits may enter the hash.
    const struct {
        std::string machineId;
        std::string_view serial;
    } cases[] = {
        {line(machineIdA), serialA},
        {std::string(machineIdA), serialA},
        {line("5F1E6A0C9B2D4E7F8A3C1B0D2E4F6A8C"), serialA},
        {line(machineIdB), serialB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machineId);
        TemporaryDirectory fixture;
        fixture.write(machineIdFile, c.machineId);
        EXPECT_THAT(serialUnder(fixture.path()), isText(c.serial));
    }
}

TEST(HardwareRegistryTest, DerivedSerialIsStableVersion4UuidText)
{
    TemporaryDirectory fixture;
    fixture.write(machineIdFile, line(machineIdB));
    const HardwareRegistry registry(fixture.path());
    const auto entry = registry.matchingService(platformExpertDeviceClass).value();

    // Three reads must agree: two through this entry and one through a new registry. A serial
    // drawn at random and remembered in the entry would pass the second check but fail the third.
    const auto first = entry.createProperty(platformSerialNumberKey);
    ASSERT_TRUE(first && std::holds_alternative<std::string>(*first));
    const auto& text = std::get<std::string>(*first);
    // The third group starts with the version digit 4. The top two bits of the fourth group are
    // 10, which leaves 8, 9, A or B as its first digit. serialB fits with 410E and A583.
    const std::regex version4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(text, version4)) << text;
    EXPECT_EQ(entry.createProperty(platformSerialNumberKey), first);
    EXPECT_EQ(serialUnder(fixture.path()), first);
}

TEST(HardwareRegistryTest, DifferentMachineIdsGiveDifferentSerials)
{
    TemporaryDirectory fixtureA;
    fixtureA.write(machineIdFile, line(machineIdA));
    TemporaryDirectory fixtureB;
    fixtureB.write(machineIdFile, line(machineIdB));
    // Two empty optionals compare equal, so this also fails if neither ID produces a serial.
    EXPECT_NE(serialUnder(fixtureA.path()), serialUnder(fixtureB.path()));
}

TEST(HardwareRegistryTest, DerivedSerialRevealsNoPartOfMachineId)
{
    TemporaryDirectory fixture;
    fixture.write(machineIdFile, line(machineIdA));
    const auto serial = serialUnder(fixture.path());
    // Asserted first because the dereference and std::get below need a present value that holds a
    // string.
    ASSERT_THAT(serial, Optional(VariantWith<std::string>(testing::_)));

    // Dashes are dropped and letters lowered so the serial is written the same way as the machine
    // ID. Otherwise a copied run of digits could hide behind a group boundary or a difference in
    // case.
    std::string serialDigits;
    for (const char c : std::get<std::string>(*serial))
        if (c != '-')
            serialDigits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Slides a window of 8 digits over the 32-digit ID, with i from 0 to 24. Any copied run of 8
    // or more digits contains one of these windows, while shorter runs may occur by chance and are
    // not checked.
    for (std::size_t i = 0; i + 8 <= machineIdA.size(); ++i)
        EXPECT_EQ(serialDigits.find(machineIdA.substr(i, 8)), std::string::npos) << machineIdA.substr(i, 8);
}

TEST(HardwareRegistryTest, MalformedMachineIdGivesNoSerial)
{
    // Besides empty and non-hex content, the rows cover 31 and 33 digits, one letter past f,
    // dashes, a leading space, a second newline and a carriage return. Nothing is trimmed or
    // repaired: the single final newline is the only extra that is tolerated. The last row has the
    // right length and digits and still gives no serial.
    const std::string machineIds[] = {
        "",
        "\n",
        "uninitialized\n",
        line(machineIdA.substr(1)),
        line(std::string(machineIdA) + "0"),
        line("5f1e6a0c9b2d4e7f8a3c1b0d2e4f6a8g"),
        line("5f1e6a0c-9b2d-4e7f-8a3c-1b0d2e4f6a8c"),
        " " + line(machineIdA),
        line(machineIdA) + "\n",
        std::string(machineIdA) + "\r\n",
        line("00000000000000000000000000000000"),
    };
    for (const auto& machineId : machineIds) {
        SCOPED_TRACE(testing::PrintToString(machineId));
        TemporaryDirectory fixture;
        fixture.write(machineIdFile, machineId);
        EXPECT_EQ(serialUnder(fixture.path()), std::nullopt);
    }
}

TEST(HardwareRegistryTest, NoSerialWhenNeitherFileCanBeRead)
{
    // The root starts out empty, so both files are missing. The second half puts directories at
    // both paths, which exist but cannot be read as files.
    TemporaryDirectory fixture;
    EXPECT_EQ(serialUnder(fixture.path()), std::nullopt);

    std::filesystem::create_directories(fixture.path() / machineIdFile);
    std::filesystem::create_directories(fixture.path() / productSerialFile);
    EXPECT_EQ(serialUnder(fixture.path()), std::nullopt);
}

TEST(HardwareRegistryTest, EveryReadSeesTheFilesAsTheyAreNow)
{
    TemporaryDirectory fixture;
    // The entry is obtained while the root is still empty: finding it does not depend on a serial
    // being available. The same entry then has to follow each change to the files.
    const auto entry = HardwareRegistry(fixture.path()).matchingService(platformExpertDeviceClass).value();
    EXPECT_EQ(entry.createProperty(platformSerialNumberKey), std::nullopt);

    fixture.write(machineIdFile, line(machineIdA));
    EXPECT_THAT(entry.createProperty(platformSerialNumberKey), isText(serialA));

    fixture.write(productSerialFile, "C02XL0GHJGH5\n");
    EXPECT_THAT(entry.createProperty(platformSerialNumberKey), isText("C02XL0GHJGH5\n"));

    // With the product serial removed, the derived one must return, so having read the better
    // source once does not pin it.
    std::filesystem::remove(fixture.path() / productSerialFile);
    EXPECT_THAT(entry.createProperty(platformSerialNumberKey), isText(serialA));
}

TEST(HardwareRegistryTest, OnlyPlatformExpertClassHasAnEntry)
{
    TemporaryDirectory fixture;
    const HardwareRegistry registry(fixture.path());
    EXPECT_TRUE(registry.matchingService(platformExpertDeviceClass));
    // Class names are compared whole and with case. "IOService" is the base class in IOKit, but
    // asking for it does not find the derived device here.
    const std::string_view otherClasses[] = {"IOService", "", "ioplatformexpertdevice", "IOPlatformExpertDeviceX"};
    for (const auto className : otherClasses) {
        SCOPED_TRACE(className);
        EXPECT_FALSE(registry.matchingService(className));
    }
}

TEST(HardwareRegistryTest, OnlySerialNumberKeyHasAProperty)
{
    TemporaryDirectory fixture;
    // Both sources are in place, so an empty result can come only from the key. The keys differ by
    // case, by one trailing space or entirely, and none may be treated as close enough.
    fixture.write(productSerialFile, "C02XL0GHJGH5\n");
    fixture.write(machineIdFile, line(machineIdA));
    const auto entry = HardwareRegistry(fixture.path()).matchingService(platformExpertDeviceClass).value();
    const std::string_view otherKeys[] = {"IOPlatformUUID", "", "iOPlatformSerialNumber", "IOPlatformSerialNumber "};
    for (const auto key : otherKeys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(entry.createProperty(key), std::nullopt);
    }
}

} // namespace
} // namespace kelo::platform
