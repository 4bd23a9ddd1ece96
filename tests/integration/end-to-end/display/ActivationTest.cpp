// Starting kelo while it already runs on the desktop: the running one comes forward, the
// new one ends. Runs on a session bus of the test bed's (keyring-testbed), where the first
// process owns the application's name.
#include "KeloProcess.h"
#include "X11Client.h"

#include <gtest/gtest.h>

namespace kelo::test {
namespace {

TEST(KeloActivation, StartingItAgainShowsTheClosedWindowAndEndsTheNewProcess)
{
    X11Client x;
    Kelo first({});
    std::optional<XWindowId> window;
    ASSERT_TRUE(eventually([&] { return bool(window = x.mappedWindowOf(first.pid())); })) << "no window came up\n" << first.errors();
    x.requestClose(*window);
    ASSERT_TRUE(eventually([&] { return !x.mappedWindowOf(first.pid()); })) << "the window stayed on screen";

    Kelo second({});
    EXPECT_EQ(second.exitStatus(), 0) << second.errors();
    EXPECT_TRUE(eventually([&] { return bool(x.mappedWindowOf(first.pid())); })) << "the running kelo's window did not come back";
    EXPECT_FALSE(x.mappedWindowOf(second.pid())) << "the second kelo showed a window of its own";

    ASSERT_TRUE(first.running()) << first.errors();
    first.signal(SIGTERM);
    EXPECT_EQ(first.exitStatus(), 0) << first.errors();
}

} // namespace
} // namespace kelo::test
