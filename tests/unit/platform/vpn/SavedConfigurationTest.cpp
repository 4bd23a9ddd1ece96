// The saved configuration file: what survives a save and a load, what a damaged file gives,
// who may read the file, and what removing it means.
#include "support/TemporaryDirectory.h"
#include "platform/vpn/SavedConfiguration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <span>

using namespace kelo::platform;
using namespace std::string_literals;

namespace {

// The span covers the view's whole length, so zero bytes inside or at the end of the text are
// copied too; nothing here stops at the first one.
std::vector<std::byte> bytes(std::string_view text)
{
    const auto view = std::as_bytes(std::span(text));
    return { view.begin(), view.end() };
}

// Answers the permission bits together with the set-id and sticky bits. A failed stat gives ~0u,
// which no result masked with 07777 can equal, so a missing file fails a comparison with 0600 or
// 0700 instead of passing it.
unsigned mode(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return ~0u;
    return status.st_mode & 07777;
}

// Holds values that are hard to store as a line of text: spaces at both ends, a line break, a tab,
// comment and separator signs, a backslash and letters outside ASCII. A save that escapes too
// little shows up as an unequal load.
VPNConfiguration full()
{
    VPNProtocolIKEv2 protocol;
    protocol.username = "  Jürgen = #1\n\tzweite Zeile  ";
    protocol.remoteIdentifier = "vpn.example.org";
    protocol.serverAddress = " 198.18.0.1 ";
    // The s suffix makes this a std::string that knows its length. As a plain literal it would
    // become a view ending at the first zero byte, and since that is the first character, the
    // reference would be empty.
    protocol.passwordReference = bytes("\0/org/freedesktop/secrets/collection/login/7\0\xff\0"s);
    protocol.authenticationMethod = IKEv2AuthenticationMethod::SharedSecret;
    protocol.useExtendedAuthentication = true;
    protocol.disconnectOnSleep = true;
    return { "# Büro VPN; a=b \\ ", protocol, true };
}

} // namespace

TEST(SavedConfiguration, KeepsWhatWasSaved)
{
    VPNProtocolIKEv2 absentTexts;
    absentTexts.authenticationMethod = IKEv2AuthenticationMethod::None;
    absentTexts.useExtendedAuthentication = true;
    // Has empty strings where absentTexts has none, and the file has to keep the two apart. With
    // full() using SharedSecret, the protocols also cover None, Certificate and SharedSecret once
    // each.
    VPNProtocolIKEv2 emptyTexts { "", "", "", {}, IKEv2AuthenticationMethod::Certificate, false, true };

    const struct {
        const char* label;
        VPNConfiguration configuration;
    } cases[] = {
        { "every part set", full() },
        { "texts absent, not empty", { std::nullopt, absentTexts, false } },
        { "texts empty, not absent", { "", emptyTexts, true } },
        { "no protocol", { std::nullopt, std::nullopt, true } },
        { "only a description", { "VPN", std::nullopt, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so a load cannot find what an earlier case saved.
        TemporaryDirectory directory;
        const SavedConfiguration saved(directory.path() / "vpn.conf");

        ASSERT_TRUE(saved.save(c.configuration).has_value());
        const auto loaded = saved.load();
        ASSERT_TRUE(loaded.has_value()) << loaded.error().description;
        ASSERT_TRUE(loaded->has_value());
        // Two layers are taken off: the expected says whether loading worked, the optional inside
        // it whether there was a file.
        EXPECT_EQ(**loaded, c.configuration);
    }
}

TEST(SavedConfiguration, NoFileIsNoConfiguration)
{
    TemporaryDirectory directory;
    // The folder is missing as well as the file. That counts as nothing saved, not as a failed
    // read, and a load must not create the folder.
    const auto loaded = SavedConfiguration(directory.path() / "kelo" / "vpn.conf").load();

    ASSERT_TRUE(loaded.has_value()) << loaded.error().description;
    EXPECT_FALSE(loaded->has_value());
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "kelo"));
}

TEST(SavedConfiguration, ADamagedFileIsAnErrorOfItsOwnAndStaysAsItWas)
{
    const std::string header = "[Configuration]\nVersion=1\nEnabled=true\n";
    // Complete but for AuthenticationMethod, which the cases append. In the last case
    // DisconnectOnSleep thus occurs twice, first false and then 2, and the error is only seen
    // because the later value counts.
    const std::string protocol = "[IKEv2]\nPasswordReference=\nUseExtendedAuthentication=false\nDisconnectOnSleep=false\n";
    // The error code is the same for all cases, so fault is the part of the message that tells
    // which check objected. The oversized content is a valid header and a comment line with 65536
    // x's, so nothing but its size is wrong with it.
    const struct {
        const char* label;
        std::string content;
        const char* fault;
    } cases[] = {
        { "not a key file", "this is\nnot a key file\n", "is damaged" },
        { "larger than a configuration can be", header + "# " + std::string(64 * 1024, 'x') + "\n", "more than a configuration can be" },
        { "binary", "\0\x01\xff[\n"s, "is damaged" },
        { "a later version", "[Configuration]\nVersion=2\nEnabled=true\n", "format this version does not know" },
        { "no version", "[Configuration]\nEnabled=true\n", "is damaged" },
        { "a version that is no number", "[Configuration]\nVersion=one\nEnabled=true\n", "is damaged" },
        { "no enabled flag", "[Configuration]\nVersion=1\n", "is damaged" },
        { "an enabled flag that is no boolean", "[Configuration]\nVersion=1\nEnabled=maybe\n", "is damaged" },
        { "a description that is not UTF-8", header + "LocalizedDescription=\xff\xfe\n", "is damaged" },
        { "an authentication method past the last", header + protocol + "AuthenticationMethod=3\n", "unknown authentication method 3" },
        { "a negative authentication method", header + protocol + "AuthenticationMethod=-1\n", "unknown authentication method -1" },
        { "an authentication method that is no number", header + protocol + "AuthenticationMethod=eap\n", "is damaged" },
        { "no authentication method", header + protocol, "is damaged" },
        { "a protocol flag that is no boolean", header + protocol + "AuthenticationMethod=0\nDisconnectOnSleep=2\n", "is damaged" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory directory;
        const auto file = directory.write("vpn.conf", c.content);

        const auto loaded = SavedConfiguration(file).load();

        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().code, VPNErrorCode::ConfigurationDamaged);
        EXPECT_NE(loaded.error().description.find(file.string()), std::string::npos) << loaded.error().description;
        EXPECT_NE(loaded.error().description.find(c.fault), std::string::npos) << loaded.error().description;
        // A load only reports; moving a damaged file out of the way is left to setAside().
        EXPECT_EQ(directory.read(file), c.content);
    }
}

TEST(SavedConfiguration, AFileThatCannotBeReadIsNotTakenForDamaged)
{
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory.path() / "vpn.conf"); // a folder where the file should be

    const auto loaded = SavedConfiguration(directory.path() / "vpn.conf").load();

    ASSERT_FALSE(loaded.has_value());
    // ConfigurationDamaged is the answer on which the manager moves a file aside. A failed read
    // says nothing about the content, so it must have another code.
    EXPECT_EQ(loaded.error().code, VPNErrorCode::ConfigurationReadWriteFailed) << loaded.error().description;
}

TEST(SavedConfiguration, SettingAsideKeepsTheFileUnderANewNameEachTime)
{
    TemporaryDirectory directory;
    const SavedConfiguration saved(directory.path() / "vpn.conf");
    std::vector<std::filesystem::path> kept;
    for (const std::string content : { "first", "second" }) {
        directory.write("vpn.conf", content);
        const auto aside = saved.setAside();
        ASSERT_TRUE(aside.has_value()) << aside.error().description;
        EXPECT_EQ(directory.read(*aside), content);
        EXPECT_EQ(aside->parent_path(), directory.path());
        EXPECT_TRUE(aside->filename().string().starts_with("vpn.conf.damaged-")) << *aside;
        kept.push_back(*aside);
    }
    EXPECT_NE(kept[0], kept[1]) << "the second must not replace the first";
    EXPECT_FALSE(std::filesystem::exists(saved.file()));
    EXPECT_FALSE(saved.setAside().has_value()) << "nothing to set aside";
}

TEST(SavedConfiguration, ATextHoldingANulIsNotSavedCutShort)
{
    TemporaryDirectory directory;
    const SavedConfiguration saved(directory.path() / "vpn.conf");
    ASSERT_TRUE(saved.save(full()).has_value());
    auto configuration = full();
    configuration.protocolConfiguration->serverAddress = std::string("198.18.10.1\0.example", 20);

    const auto refused = saved.save(configuration);

    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, VPNErrorCode::ConfigurationInvalid);
    EXPECT_EQ(saved.load().value(), std::optional(full())) << "the file saved before stays";
}

TEST(SavedConfiguration, OnlyTheOwnerMayReadTheFile)
{
    TemporaryDirectory directory;
    // Neither folder exists, so the save has to create both, and the upper one must be as closed
    // as the one holding the file.
    const auto folder = directory.path() / "config" / "kelo";
    const SavedConfiguration saved(folder / "vpn.conf");

    ASSERT_TRUE(saved.save(full()).has_value());
    EXPECT_EQ(mode(saved.file()), 0600u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder.parent_path()), 0700u);
}

TEST(SavedConfiguration, SavingReplacesTheFileAsAWhole)
{
    TemporaryDirectory directory;
    const auto file = directory.write("vpn.conf", "[Configuration]\nVersion=1\nEnabled=false\nLocalizedDescription=old\n");
    // Readable by others beforehand, so 0600 after the save shows that the old file's mode is not
    // carried over.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    const SavedConfiguration saved(file);

    // Saved over full(): were the new values merged into the existing file, its IKEv2 settings
    // would survive and the load would return a protocol.
    const VPNConfiguration withoutProtocol { "new", std::nullopt, true };

    ASSERT_TRUE(saved.save(full()).has_value());
    EXPECT_EQ(mode(file), 0600u);
    ASSERT_TRUE(saved.save(withoutProtocol).has_value());

    EXPECT_EQ(saved.load().value(), withoutProtocol) << "nothing of the earlier file is kept";
    std::vector<std::filesystem::path> beside;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
        beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::filesystem::path> { "vpn.conf" }) << "temporary files are left";
}

TEST(SavedConfiguration, ABareNameIsAFileInTheCurrentFolder)
{
    TemporaryDirectory directory;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory.path());
    const SavedConfiguration saved("vpn.conf");

    const auto written = saved.save(full());
    const auto loaded = saved.load();
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // which leaves the test when it fails, but after the load, since the relative name needs it.
    std::filesystem::current_path(previous);

    ASSERT_TRUE(written.has_value()) << written.error().description;
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "vpn.conf"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().description;
    EXPECT_EQ(*loaded, full());
}

TEST(SavedConfiguration, SavingWhereNoFolderCanBeIsAnError)
{
    TemporaryDirectory directory;
    // A path that continues below a regular file cannot be created, not even by root, whom
    // permission bits would not stop.
    const auto blocker = directory.write("kelo", "a file where the folder belongs");
    const auto saved = SavedConfiguration(blocker / "vpn.conf").save(full());

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, VPNErrorCode::ConfigurationReadWriteFailed);
    EXPECT_NE(saved.error().description.find(blocker.string()), std::string::npos) << saved.error().description;
    EXPECT_EQ(directory.read(blocker), "a file where the folder belongs");
}

TEST(SavedConfiguration, RemoveDeletesTheFileAndWantsOneToDelete)
{
    TemporaryDirectory directory;
    const SavedConfiguration saved(directory.path() / "vpn.conf");
    ASSERT_TRUE(saved.save(full()).has_value());

    EXPECT_TRUE(saved.remove().has_value());
    EXPECT_FALSE(std::filesystem::exists(saved.file()));
    EXPECT_FALSE(saved.load().value().has_value());

    // Nothing to remove is an error, while nothing to load is not.
    const auto again = saved.remove();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, VPNErrorCode::ConfigurationInvalid);
}
