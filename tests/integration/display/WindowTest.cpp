// The main window on a real X server: what it shows, on screen, at every size, and its
// life when the user closes it.
#include "KeloOnDisplay.h"
#include "../../unit/runtime/RuntimeHarness.h"

#include "platform/app/View.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/popovermenubar.h>
#include <gtkmm/settings.h>

namespace kelo::test {
namespace {

// Tests about the real interface run this bundle; the others write a small one of their own with
// just the elements they need.
const std::filesystem::path productBundle = std::filesystem::path(KELO_RESOURCES_DIR) / "main.jsbundle";

// Mapped, not merely present: GTK maps a label only once its window and all its ancestors are
// mapped, so a label that exists in a hidden window does not count.
bool uiShown()
{
    auto* title = findLabel("Kelo");
    return title && title->get_mapped();
}

// The mean of the three colour bytes, 0 to 255, with the bits above them ignored: 0xf6f5f4 gives
// (246 + 245 + 244) / 3 = 245.
int brightness(std::uint32_t pixel)
{
    return int((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff)) / 3;
}

// The checks run inside the application's own main loop, and the outer EXPECT_EQ sees its exit
// status. A failing ASSERT leaves only the lambda; the application is still terminated afterwards
// and the test is marked as failed.
TEST(MainWindow, ShowsTheInterfaceOnScreen)
{
    EXPECT_EQ(runKeloOnDisplay(productBundle, [] {
        ASSERT_TRUE(waitFor(uiShown)) << "the bundle's title never showed";
        auto& window = mainWindow();
        EXPECT_EQ(window.get_title().raw(), "Kelo");
        // No VPN configuration yet: disconnected; nothing to connect with until the fields are
        // filled, nothing to disconnect, nothing to remove.
        ASSERT_TRUE(waitFor([] { return findLabel("State: disconnected") != nullptr; })) << "the state never showed";
        EXPECT_NE(findLabel("Latency: —"), nullptr);
        for (const auto& [title, enabled] : { std::pair { "Connect", false }, { "Disconnect", false }, { "Remove", false } }) {
            ASSERT_NE(findButton(title), nullptr) << title;
            EXPECT_EQ(findButton(title)->get_sensitive(), enabled) << title;
        }
        EXPECT_EQ(findEntries().size(), 3u);

        // The menu bar above the content, the content at the interface file's size.
        X11Client x;
        const auto id = xWindow(window);
        // The menu bar's height depends on theme and font, so it is taken from where the content
        // starts. With a bar 25 high, the bar must be {0, 0, 420, 25}, the content {0, 25, 420,
        // 640} and the X window 665 high.
        const auto content = boundsInWindow(contentViewWidget());
        Gtk::Widget* menuBar = nullptr;
        // The finders of KeloOnDisplay start at the root view and so cannot see the menu bar,
        // which is a direct child of the window beside the content.
        for (auto* child = window.get_first_child(); child; child = child->get_next_sibling())
            menuBar = dynamic_cast<Gtk::PopoverMenuBar*>(child) ? child : menuBar;
        ASSERT_NE(menuBar, nullptr) << "the window has a menu bar";
        EXPECT_EQ(boundsInWindow(*menuBar), (Bounds {0, 0, 420, content.y})) << "above the content";
        EXPECT_GT(content.y, 0);
        EXPECT_EQ(content, (Bounds {0, content.y, 420, 640}));
        EXPECT_EQ(x.geometry(id).height, 640 + int(content.y));

        // What the X server shows: the interface drawn, its title among it, on the theme's
        // window background.
        Screenshot shot;
        // A mapped window may not have its pixels on the X server yet, so it is captured again on
        // each poll. The last capture stays in `shot`, and the checks below all read that one.
        ASSERT_TRUE(waitFor([&] {
            shot = x.capture(id);
            return shot.colours(0, 0, shot.width, shot.height) > 20;
        })) << "the window stayed (nearly) blank";
        shot.savePng(artifactPath("main-window"));
        const auto title = boundsInWindow(*findLabel("Kelo"));
        // The label's bounds are used as pixel positions in the capture. A bare background would
        // give a single colour there; drawn text adds the shades of its edges.
        EXPECT_GT(shot.colours(int(title.x), int(title.y), int(title.width), int(title.height)), 2u) << "the title is not drawn";
        // Three pixels in from the bottom right corner, where this interface draws nothing of its
        // own.
        EXPECT_EQ(shot.at(shot.width - 3, shot.height - 3), 0xf6f5f4u) << "the default theme's window background";
        EXPECT_EQ(std::string(g_application_get_application_id(g_application_get_default())), "org.kelo.Kelo");
        // Docks match the window to the desktop entry org.kelo.Kelo.desktop by its class.
        EXPECT_EQ(x.windowClass(id), (std::pair<std::string, std::string> {"org.kelo.Kelo", "org.kelo.Kelo"}));
    }), 0);
}

// Switches GTK's preference while the window is up and reads the result from the X server's
// pixels, so it covers the repaint as well as the setting.
TEST(MainWindow, BackgroundFollowsTheLightOrDarkAppearance)
{
    EXPECT_EQ(runKeloOnDisplay(productBundle, [] {
        ASSERT_TRUE(waitFor(uiShown));
        X11Client x;
        const auto id = xWindow(mainWindow());
        auto settings = Gtk::Settings::get_default();
        // Dark comes first because the window starts light: the light case then has to see a real
        // change back. The gap between 80 and 200 keeps a middling grey from passing as either.
        const struct {
            bool dark;
            bool (*expected)(int brightness);
        } cases[] = {
            {true, [](int b) { return b < 80; }},
            {false, [](int b) { return b > 200; }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.dark ? "dark" : "light");
            settings->property_gtk_application_prefer_dark_theme() = c.dark;
            std::uint32_t corner = 0;
            // The theme change is drawn some frames later, hence a new capture on each poll.
            // `corner` lives outside the condition so that a failure can print the last colour
            // seen.
            EXPECT_TRUE(waitFor([&] {
                const auto shot = x.capture(id);
                corner = shot.at(shot.width - 3, shot.height - 3);
                return c.expected(brightness(corner));
            })) << std::hex << "background " << corner;
        }
    }), 0);
}

// Resizes through the X server, as a window manager would, and compares three views of the result:
// the X window's geometry, the widgets' bounds and the platform views' own frames.
TEST(MainWindow, RootViewFillsTheContentAreaAtEverySize)
{
    // The long button title gives the content a wide natural size, so that the narrow windows
    // below really have to squeeze it.
    BundleFile bundle("AppRegistry.registerComponent('kelodesktop', () => () => h('View', null, h('Text', { text: 'Kelo' }), "
                      "h('TextInput', { value: '' }), h('Button', { title: 'A long button title that wants room' })));");
    EXPECT_EQ(runKeloOnDisplay(bundle.path(), [] {
        ASSERT_TRUE(waitFor(uiShown));
        auto& window = mainWindow();
        X11Client x;
        const auto id = xWindow(window);
        // The order mixes growing and shrinking, in one direction and in both, so that a size left
        // over from the step before would show.
        const struct {
            int width, height;
        } sizes[] = {{700, 900}, {300, 250}, {800, 250}, {200, 700}, {420, 700}, {1000, 1000}};
        for (const auto size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
            // With --sync xdotool waits for the new size to take effect, so this process has to
            // keep serving its window while the tool runs.
            runWhileServing({"xdotool", "windowsize", "--sync", std::to_string(id), std::to_string(size.width), std::to_string(size.height)});
            ASSERT_TRUE(waitFor([&] { return window.get_width() == size.width && window.get_height() == size.height; }))
                << "GTK has the window at " << window.get_width() << "x" << window.get_height();
            waitFor([] { return false; }, 0.1); // any allocation still queued
            EXPECT_EQ(x.geometry(id).width, size.width);
            EXPECT_EQ(x.geometry(id).height, size.height);
            const auto content = boundsInWindow(contentViewWidget());
            // Only the top edge is taken as found; the rest must follow from the window's size. At
            // 300x250 with a menu bar 25 high, the content must be 300x225.
            EXPECT_EQ(content, (Bounds {0, content.y, double(size.width), size.height - content.y}));
            EXPECT_EQ(boundsInWindow(rootViewWidget()), content) << "the root view's widget fills the content";
            auto& rootView = rootViewWidget().view();
            EXPECT_EQ(rootView.frame(), contentViewWidget().view().bounds()) << "and so does the root view";
            EXPECT_EQ(rootView.autoresizingMask(), 59u);
        }
    }), 0);
}

// Runs with `terminate` false, so the steps themselves have to end the application, here by its
// quit shortcut. If that does not work, the deadline in runKeloOnDisplay records a failure and
// ends it.
TEST(MainWindow, ClosingHidesItAndActivatingTheApplicationShowsItAgain)
{
    // The interval is started in a useState initialiser, which has to run once only; started by
    // each rendering, the intervals would pile up. The counter gives the test something that
    // changes without any input.
    BundleFile bundle(R"(AppRegistry.registerComponent('kelodesktop', () => () => {
        const [ticks, setTicks] = useState(0);
        useState(() => setInterval(() => setTicks((n) => n + 1), 50));
        return h('View', null, h('Text', { text: 'Kelo' }), h('Text', { text: `Ticks ${ticks}` }));
    });)");
    EXPECT_EQ(runKeloOnDisplay(bundle.path(), [] {
        ASSERT_TRUE(waitFor(uiShown));
        auto& window = mainWindow();
        X11Client x;
        const auto id = xWindow(window);
        ASSERT_TRUE(x.geometry(id).mapped);

        x.requestClose(id);
        // The same X window id is asked before, during and after closing, so closing must unmap
        // the window and not destroy it.
        ASSERT_TRUE(waitFor([&] { return !x.geometry(id).mapped; })) << "the close request left the window on screen";
        EXPECT_FALSE(window.get_visible());
        // The application goes on: the bundle keeps rendering into the hidden window.
        const std::string before = findLabel([](const std::string& t) { return t.starts_with("Ticks "); })->get_text().raw();
        // `before` is a copy of the text, because the label may be updated in place. A different
        // text shows that timers still fire and renderings still reach the widgets while nothing
        // is on screen.
        EXPECT_TRUE(waitFor([&] { return findLabel([](const std::string& t) { return t.starts_with("Ticks "); })->get_text().raw() != before; }));

        // Activation is also what starting the program a second time causes in the instance
        // already running.
        g_application_activate(g_application_get_default());
        EXPECT_TRUE(waitFor([&] { return x.geometry(id).mapped; })) << "activation did not bring the window back";
        EXPECT_TRUE(window.get_visible());

        // Quit by its shortcut, typed on the keyboard into the window under the pointer.
        runWhileServing({"xdotool", "mousemove", "--window", std::to_string(id), "20", "60", "key", "ctrl+q"});
    }, false), 0);
}

} // namespace
} // namespace kelo::test
