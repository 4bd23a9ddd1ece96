/*
 * Checks how a host finds its display name from two files under a fixture root. The pretty name in
 * the machine-info file comes first, parsed with shell-like quoting. If it is absent, empty or not
 * UTF-8, the static name from the hostname file is used, and if that fails too there is no name. A
 * host keeps only where to look, so changes to the files show up in the next localizedName() call.
 */
#include "platform/hardware/Host.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {
namespace {

constexpr std::string_view machineInfoFile = "etc/machine-info";
constexpr std::string_view hostnameFile = "etc/hostname";

TEST(HostTest, PrettyHostnameWins)
{
    // Outside quotes a backslash yields the next character, and blanks around the value are
    // dropped. Inside double quotes it escapes only a quote, backslash, dollar sign or backtick,
    // so C:\dir keeps its backslash, while a backslash before a newline joins the lines. Single
    // quotes keep everything literally, and adjacent quoted pieces are joined. Comment lines are
    // skipped before quotes are considered, so an unclosed quote there does not swallow later
    // lines. The key must match whole, and its last assignment wins.
    const struct {
        std::string_view machineInfo;
        std::string_view name;
    } cases[] = {
        {"PRETTY_HOSTNAME=Kitchen\n", "Kitchen"},
        {"PRETTY_HOSTNAME=Kitchen", "Kitchen"},
        {"PRETTY_HOSTNAME=Kitchen \t\n", "Kitchen"},
        {"  PRETTY_HOSTNAME =  Kitchen\n", "Kitchen"},
        {"PRETTY_HOSTNAME=Kitchen\\ PC\n", "Kitchen PC"},
        {"PRETTY_HOSTNAME=\"Lennart's Laptop\"\n", "Lennart's Laptop"},
        {"PRETTY_HOSTNAME=\"  padded  \"\n", "  padded  "},
        {"PRETTY_HOSTNAME='B\xc3\xbcro \"PC\" \\n'\n", "B\xc3\xbcro \"PC\" \\n"},
        {"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ \\$HOME \\`x\\`\"\n", "say \"hi\" \\ $HOME `x`"},
        {"PRETTY_HOSTNAME=\"C:\\dir\"\n", "C:\\dir"},
        {"PRETTY_HOSTNAME=\"Living\\\nRoom\"\n", "LivingRoom"},
        {"PRETTY_HOSTNAME=\"Living\"' Room'\n", "Living Room"},
        {"PRETTY_HOSTNAME=Kitchen\r\nCHASSIS=desktop\r\n", "Kitchen"},
        {"# PRETTY_HOSTNAME=\"Unclosed\n  # indented comment\nCHASSIS=laptop\nPRETTY_HOSTNAME=Study\n",
         "Study"},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Last\n", "Last"},
        {"XPRETTY_HOSTNAME=Wrong\nPRETTY_HOSTNAME_X=Wrong\nPRETTY_HOSTNAME=Right\n", "Right"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME\nPRETTY_HOSTNAME=Right\n", "Right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machineInfo);
        TemporaryDirectory fixture;
        fixture.write(machineInfoFile, c.machineInfo);
        // A static name is always available, so a pretty name that was wrongly rejected shows up
        // as "static-name" in the failure message.
        fixture.write(hostnameFile, "static-name\n");
        EXPECT_EQ(Host::currentHost(fixture.path()).localizedName(), c.name);
    }
}

TEST(HostTest, StaticHostnameWhenNoPrettyHostname)
{
    // Means that the file is not written at all, unlike an empty string, which creates an empty
    // file.
    const std::optional<std::string_view> absent;
    // The hostname is the first line that is neither blank nor a comment, with blanks trimmed:
    // from the sixth row's five lines only "kelo-box" remains. In the non-UTF-8 rows a single bad
    // byte discards the whole name instead of being replaced.
    const struct {
        std::optional<std::string_view> machineInfo;
        std::optional<std::string_view> hostname;
        std::optional<std::string_view> name;
    } cases[] = {
        {absent, "kelo-box\n", "kelo-box"},
        {"PRETTY_HOSTNAME=\"\"\n", "kelo-box\n", "kelo-box"},
        {"PRETTY_HOSTNAME=\n", "kelo-box\n", "kelo-box"},
        {"PRETTY_HOSTNAME=   \n", "kelo-box\n", "kelo-box"},
        {"ICON_NAME=computer-laptop\n# PRETTY_HOSTNAME=Commented\n", "kelo-box\n", "kelo-box"},
        {absent, "# set by the installer\n\n  \t kelo-box \t\nsecond-line\n", "kelo-box"},
        {absent, "kelo-box", "kelo-box"},
        {absent, "#kelo-box\n", std::nullopt},
        {absent, "\n \n", std::nullopt},
        {"PRETTY_HOSTNAME=''\n", "", std::nullopt},
        {absent, absent, std::nullopt},
        // A name that is not UTF-8 counts as none: the next source, or no name at all.
        {"PRETTY_HOSTNAME=B\xfcro\n", "kelo-box\n", "kelo-box"},
        {"PRETTY_HOSTNAME=\xc3\n", "kelo-box\n", "kelo-box"},
        {"PRETTY_HOSTNAME=B\xfcro\n", "kelo\xff-box\n", std::nullopt},
        {absent, "\xed\xa0\x80\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.machineInfo) + " / " + testing::PrintToString(c.hostname));
        TemporaryDirectory fixture;
        if (c.machineInfo)
            fixture.write(machineInfoFile, *c.machineInfo);
        if (c.hostname)
            fixture.write(hostnameFile, *c.hostname);
        EXPECT_EQ(Host::currentHost(fixture.path()).localizedName(), c.name);
    }
}

TEST(HostTest, UnreadableFilesCountAsAbsent)
{
    TemporaryDirectory fixture;
    // A directory at the file's path can be found but not read as a file. It must not stop the
    // search, as the second expectation shows once a hostname exists.
    std::filesystem::create_directories(fixture.path() / machineInfoFile);
    const auto host = Host::currentHost(fixture.path());
    EXPECT_EQ(host.localizedName(), std::nullopt);

    fixture.write(hostnameFile, "kelo-box\n");
    EXPECT_EQ(host.localizedName(), "kelo-box");
}

TEST(HostTest, EveryCallSeesTheFilesAsTheyAreNow)
{
    TemporaryDirectory fixture;
    const auto host = Host::currentHost(fixture.path());
    fixture.write(hostnameFile, "kelo-box\n");
    EXPECT_EQ(host.localizedName(), "kelo-box");

    fixture.write(machineInfoFile, "PRETTY_HOSTNAME=\"Kelo Box\"\n");
    EXPECT_EQ(host.localizedName(), "Kelo Box");

    // Rewrites a file that has already been read, so remembering its content, and not just its
    // presence, would fail here.
    fixture.write(machineInfoFile, "PRETTY_HOSTNAME=\"Renamed Box\"\n");
    EXPECT_EQ(host.localizedName(), "Renamed Box");
}

} // namespace
} // namespace kelo::platform
