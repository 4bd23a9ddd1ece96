// The kelo program as a user starts it on a display: its window's life and its failures.
#include "KeloProcess.h"
#include "X11Client.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace kelo::test {
namespace {

TEST(KeloWindowProgram, ClosingTheWindowLeavesItRunningUntilSigterm)
{
    X11Client x;
    Kelo kelo({});
    std::optional<XWindowId> window;
    // Each poll stores its answer in `window`, and `eventually` returns the result of one last
    // poll, so past this assertion `window` holds an id and can be dereferenced.
    ASSERT_TRUE(eventually([&] { return bool(window = x.mappedWindowOf(kelo.pid())); })) << "no window came up\n" << kelo.errors();

    x.requestClose(*window);
    EXPECT_TRUE(eventually([&] { return !x.geometry(*window).mapped; })) << "the window stayed on screen";
    // A program that quits on close may take a moment to end after its window is unmapped; checked
    // at once, it would still count as running.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(kelo.running()) << "closing the window ended the program\n" << kelo.errors();

    kelo.signal(SIGTERM);
    EXPECT_EQ(kelo.exitStatus(), 0) << kelo.errors();
}

TEST(KeloWindowProgram, QuitsOnItsShortcut)
{
    X11Client x;
    Kelo kelo({});
    std::optional<XWindowId> window;
    ASSERT_TRUE(eventually([&] { return bool(window = x.mappedWindowOf(kelo.pid())); })) << kelo.errors();
    // Until the window takes keys (its first frame drawn), a key may go nowhere: press again.
    const std::string press = "xdotool mousemove --window " + std::to_string(*window) + " 20 60 key ctrl+q";
    int status = -1;
    // A negative status means the program has not ended yet. Each try waits up to 500 ms for it,
    // so 20 tries allow about 10 s of waiting before the test fails.
    for (int tries = 0; tries < 20 && status < 0; ++tries) {
        static_cast<void>(std::system(press.c_str())); // fails once the window is gone
        status = kelo.exitStatus(500ms);
    }
    EXPECT_EQ(status, 0) << kelo.errors();
}

TEST(KeloWindowProgram, StopsWithTheRuntimesMessageWithoutItsBundle)
{
    TemporaryDirectory resources;
    // With the interface file in place, the bundle is what this directory lacks, which is the
    // failure the first case expects.
    std::filesystem::copy_file(std::filesystem::path(KELO_RESOURCES_DIR) / "MainInterface.ini", resources.path() / "MainInterface.ini");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--resources", resources.path().string()}, "kelo: there is no bundle to run: main.jsbundle is missing from the application's resources"},
        {{"--bundle", "/nonexistent/main.jsbundle"}, "kelo: cannot read the bundle /nonexistent/main.jsbundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        Kelo kelo(c.arguments);
        EXPECT_EQ(kelo.exitStatus(), 1);
        // A substring search, so other output on the error stream does not fail the test.
        EXPECT_NE(kelo.errors().find(c.message), std::string::npos) << kelo.errors();
    }
}

} // namespace
} // namespace kelo::test
