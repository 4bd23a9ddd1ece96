/*
 * Checks where the resource directory of a program is looked for: first beside the program, then
 * in the share directory next to the program's own, under the program's name. Each case lays out
 * files below a temporary root and passes the path of a program there, which need not exist. A
 * second test checks that the running program finds its own path.
 */
#include "platform/app/ResourceDirectory.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kelo::platform {
namespace {

TEST(ResourceDirectoryTest, BesideTheProgramThenInstalled)
{
    const std::optional<std::string_view> none;
    const struct {
        std::string_view name;
        std::vector<std::string_view> files; // a trailing "/" makes a directory
        std::string_view program;
        std::optional<std::string_view> found;
    } cases[] = {
        {"beside the program", {"build/resources/"}, "build/kelo", "build/resources"},
        {"installed", {"usr/share/kelo/resources/"}, "usr/bin/kelo", "usr/share/kelo/resources"},
        {"beside wins over installed", {"usr/bin/resources/", "usr/share/kelo/resources/"}, "usr/bin/kelo", "usr/bin/resources"},
        {"a file named resources is no directory", {"build/resources"}, "build/kelo", none},
        {"installed under the program's own name", {"usr/share/kelo/resources/"}, "usr/bin/other", none},
        {"nothing", {}, "build/kelo", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, so directories made for one cannot be found by the next.
        TemporaryDirectory root;
        for (const auto file : c.files) {
            if (file.ends_with('/'))
                std::filesystem::create_directories(root.path() / file);
            else
                root.write(file, "not a directory");
        }
        // For usr/bin/kelo the candidates are usr/bin/resources and usr/share/kelo/resources; for
        // usr/bin/other the second lies under another name and is not found.
        const auto directory = findResourceDirectory(root.path() / c.program);
        if (c.found) {
            ASSERT_TRUE(directory.has_value()) << directory.error();
            EXPECT_EQ(*directory, root.path() / *c.found);
        } else {
            ASSERT_FALSE(directory.has_value()) << *directory;
            const auto programDirectory = (root.path() / c.program).parent_path();
            // A failure has to name both places that were tried, so the message must hold the path
            // beside the program as well as the share one.
            EXPECT_NE(directory.error().find((programDirectory / "resources").string()), std::string::npos) << directory.error();
            EXPECT_NE(directory.error().find("share"), std::string::npos) << directory.error();
        }
    }
}

TEST(ResourceDirectoryTest, CurrentProgramIsThisTest)
{
    const auto program = currentProgram();
    ASSERT_TRUE(program.has_value()) << program.error();
    // equivalent() compares the files themselves, so a different spelling of the path or a
    // symbolic link does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(*program, "/proc/self/exe"));
}

} // namespace
} // namespace kelo::platform
