// The main window on a real X server: what it shows, on screen, at every size, and its
// life when the user closes it.
#include "KeloOnDisplay.h"
#include "support/RuntimeHarness.h"

#include "platform/app/View.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

const std::filesystem::path productBundle = std::filesystem::path(KELO_RESOURCES_DIR) / "main.jsbundle";

// The test bundles' title, or the product's first field, on screen.
bool uiShown()
{
    auto* shown = findLabel([](const std::string& text) { return text == "Kelo" || text == "Server address"; });
    return shown && shown->get_mapped();
}

int brightness(std::uint32_t pixel)
{
    return int((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff)) / 3;
}

// The labels under `widget`, depth first.
void collectLabels(GtkWidget* widget, std::vector<std::string>& texts)
{
    if (GTK_IS_LABEL(widget))
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collectLabels(child, texts);
}

GtkMenuButton* findMenuButton(GtkWidget* widget)
{
    if (GTK_IS_MENU_BUTTON(widget))
        return GTK_MENU_BUTTON(widget);
    for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = findMenuButton(child))
            return found;
    }
    return nullptr;
}

// The labels and actions of a menu's items, "About Kelo=app.about".
std::vector<std::string> menuItems(GMenuModel* menu)
{
    std::vector<std::string> items;
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        char* label = nullptr;
        char* action = nullptr;
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        items.push_back(std::string(label ? label : "") + "=" + (action ? action : ""));
        g_free(label);
        g_free(action);
    }
    return items;
}

AdwAboutWindow* aboutWindow()
{
    for (auto* window : Gtk::Window::list_toplevels()) {
        if (ADW_IS_ABOUT_WINDOW(window->gobj()) && window->get_visible())
            return ADW_ABOUT_WINDOW(window->gobj());
    }
    return nullptr;
}

TEST(MainWindow, ShowsTheInterfaceOnScreen)
{
    EXPECT_EQ(runKeloOnDisplay(productBundle, [] {
        ASSERT_TRUE(waitFor(uiShown)) << "the bundle's screen never showed";
        auto& window = mainWindow();
        EXPECT_EQ(window.get_title().raw(), "Kelo");
        // No VPN configuration yet: disconnected, as the screen's heading; nothing to connect
        // with until the fields are filled, nothing to disconnect, nothing to remove.
        ASSERT_TRUE(waitFor([] { return findLabel("Disconnected") != nullptr; })) << "the state never showed";
        EXPECT_TRUE(findLabel("Disconnected")->has_css_class("title-2")) << "the state is the heading";
        EXPECT_NE(findLabel("Latency: —"), nullptr);
        const struct {
            const char* title;
            const char* style;
        } buttons[] = {{"Connect", "suggested-action"}, {"Disconnect", nullptr}, {"Remove", "destructive-action"}};
        for (const auto& button : buttons) {
            ASSERT_NE(findButton(button.title), nullptr) << button.title;
            EXPECT_FALSE(findButton(button.title)->get_sensitive()) << button.title;
            if (button.style) {
                EXPECT_TRUE(findButton(button.title)->has_css_class(button.style)) << button.title;
            }
        }
        EXPECT_EQ(findEntries().size(), 3u);
        EXPECT_EQ(findLabel([](const std::string& text) { return text.starts_with("Device"); }), nullptr)
            << "the device's name and ID are left to About";

        // The header bar holds the title and the menu: About and Quit.
        auto* header = gtk_window_get_titlebar(GTK_WINDOW(window.gobj()));
        ASSERT_TRUE(header && ADW_IS_HEADER_BAR(header));
        std::vector<std::string> headerTexts;
        collectLabels(header, headerTexts);
        EXPECT_NE(std::ranges::find(headerTexts, "Kelo"), headerTexts.end()) << "the title in the header bar";
        auto* menu = findMenuButton(header);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menuItems(gtk_menu_button_get_menu_model(menu)), (std::vector<std::string> {"_About Kelo=app.about", "_Quit=app.quit"}));

        // The header bar above the content, the content at the interface file's size.
        X11Client x;
        const auto id = xWindow(window);
        const auto content = boundsInWindow(contentViewWidget());
        const auto bar = boundsInWindow(*Glib::wrap(header));
        EXPECT_EQ(bar.y + bar.height, content.y) << "the header bar right above the content";
        EXPECT_GE(bar.width, 420);
        EXPECT_EQ(content.width, 420);
        EXPECT_EQ(content.height, 640);

        // What the X server shows: the interface drawn, its heading among it, on the theme's
        // window background.
        Screenshot shot;
        ASSERT_TRUE(waitFor([&] {
            shot = x.capture(id);
            return shot.colours(0, 0, shot.width, shot.height) > 20;
        })) << "the window stayed (nearly) blank";
        shot.savePng(artifactPath("main-window"));
        const auto heading = boundsInWindow(*findLabel("Disconnected"));
        EXPECT_GT(shot.colours(int(heading.x), int(heading.y), int(heading.width), int(heading.height)), 2u) << "the heading is not drawn";
        EXPECT_EQ(shot.at(int(content.x + content.width) - 3, int(content.y + content.height) - 3), 0xfafafau)
            << "the default style's window background";
        EXPECT_EQ(std::string(g_application_get_application_id(g_application_get_default())), "org.kelo.Kelo");
        // Docks match the window to the desktop entry org.kelo.Kelo.desktop by its class.
        EXPECT_EQ(x.windowClass(id), (std::pair<std::string, std::string> {"org.kelo.Kelo", "org.kelo.Kelo"}));

        // About tells the version and this device.
        g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "about", nullptr);
        ASSERT_TRUE(waitFor([] { return aboutWindow() != nullptr; })) << "About did not open";
        auto* about = aboutWindow();
        EXPECT_STREQ(adw_about_window_get_application_name(about), "Kelo");
        EXPECT_STREQ(adw_about_window_get_version(about), KELO_VERSION);
        EXPECT_STREQ(adw_about_window_get_application_icon(about), "org.kelo.Kelo");
        const std::string comments = adw_about_window_get_comments(about);
        EXPECT_TRUE(comments.starts_with("Device name: ")) << comments;
        EXPECT_NE(comments.find("\nDevice ID: "), std::string::npos) << comments;
        gtk_window_close(GTK_WINDOW(about));
    }), 0);
}

// The desktop's preference, as GNOME keeps it (org.gnome.desktop.interface color-scheme);
// on the test bed the settings live in the process's memory.
TEST(MainWindow, FollowsTheDesktopsLightOrDarkPreference)
{
    EXPECT_EQ(runKeloOnDisplay(productBundle, [] {
        ASSERT_TRUE(waitFor(uiShown));
        X11Client x;
        const auto id = xWindow(mainWindow());
        const auto content = boundsInWindow(contentViewWidget());
        auto* settings = g_settings_new("org.gnome.desktop.interface");
        const struct {
            const char* scheme;
            const char* picture;
            bool (*expected)(int brightness);
        } cases[] = {
            {"prefer-dark", "main-window-dark", [](int b) { return b < 80; }},
            {"default", nullptr, [](int b) { return b > 200; }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.scheme);
            g_settings_set_string(settings, "color-scheme", c.scheme);
            std::uint32_t corner = 0;
            Screenshot shot;
            EXPECT_TRUE(waitFor([&] {
                shot = x.capture(id);
                corner = shot.at(int(content.x + content.width) - 3, int(content.y + content.height) - 3);
                return c.expected(brightness(corner));
            })) << std::hex << "background " << corner;
            if (c.picture)
                shot.savePng(artifactPath(c.picture));
        }
        g_object_unref(settings);
    }), 0);
}

// kelo starts loading its script engine and services from here: once GTK has loaded its own
// modules, while libadwaita has still to set up its style.
TEST(MainWindow, TellsWhenTheDisplayHasLoadedItsOwnModules)
{
    std::vector<std::string> calls;
    EXPECT_EQ(runKeloOnDisplay(productBundle, [] { }, true, [&] {
        calls.push_back(std::string("GTK ") + (gtk_is_initialized() ? "ready" : "not ready") + ", libadwaita "
            + (adw_is_initialized() ? "ready" : "not ready"));
    }), 0);
    EXPECT_EQ(calls, std::vector<std::string> {"GTK ready, libadwaita not ready"});
}

TEST(MainWindow, RootViewFillsTheContentAreaAtEverySize)
{
    BundleFile bundle("const { h } = Kelo; Kelo.registerComponent('kelodesktop', () => () => h('View', null, h('Text', { text: 'Kelo' }), "
                      "h('TextInput', { value: '' }), h('Button', { title: 'A long button title that wants room' })));");
    EXPECT_EQ(runKeloOnDisplay(bundle.path(), [] {
        ASSERT_TRUE(waitFor(uiShown));
        auto& window = mainWindow();
        X11Client x;
        const auto id = xWindow(window);
        // The window draws its own frame (its header bar makes it decorate itself): the X
        // window is larger than GTK's by the frame, and the content smaller than the window
        // by the header bar and the border, the same at every size.
        const int frameWidth = x.geometry(id).width - window.get_width();
        const int frameHeight = x.geometry(id).height - window.get_height();
        const auto first = boundsInWindow(contentViewWidget());
        const double spareWidth = window.get_width() - first.width;
        const double spareHeight = window.get_height() - first.height;
        const struct {
            int width, height;
        } sizes[] = {{700, 900}, {300, 250}, {800, 250}, {260, 700}, {420, 700}, {1000, 1000}};
        for (const auto size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
            runWhileServing({"xdotool", "windowsize", "--sync", std::to_string(id), std::to_string(size.width + frameWidth),
                std::to_string(size.height + frameHeight)});
            ASSERT_TRUE(waitFor([&] { return window.get_width() == size.width && window.get_height() == size.height; }))
                << "GTK has the window at " << window.get_width() << "x" << window.get_height();
            waitFor([] { return false; }, 0.1); // any allocation still queued
            EXPECT_EQ(x.geometry(id).width, size.width + frameWidth);
            EXPECT_EQ(x.geometry(id).height, size.height + frameHeight);
            const auto content = boundsInWindow(contentViewWidget());
            EXPECT_EQ(content, (Bounds {first.x, first.y, size.width - spareWidth, size.height - spareHeight}));
            EXPECT_EQ(boundsInWindow(rootViewWidget()), content) << "the root view's widget fills the content";
            auto& rootView = rootViewWidget().view();
            EXPECT_EQ(rootView.frame(), contentViewWidget().view().bounds()) << "and so does the root view";
            EXPECT_EQ(rootView.autoresizingMask(), 59u);
        }
    }), 0);
}

TEST(MainWindow, ClosingHidesItAndActivatingTheApplicationShowsItAgain)
{
    BundleFile bundle(R"(const { h, useState } = Kelo; Kelo.registerComponent('kelodesktop', () => () => {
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
        ASSERT_TRUE(waitFor([&] { return !x.geometry(id).mapped; })) << "the close request left the window on screen";
        EXPECT_FALSE(window.get_visible());
        // The application goes on: the bundle keeps rendering into the hidden window.
        const std::string before = findLabel([](const std::string& t) { return t.starts_with("Ticks "); })->get_text().raw();
        EXPECT_TRUE(waitFor([&] { return findLabel([](const std::string& t) { return t.starts_with("Ticks "); })->get_text().raw() != before; }));

        g_application_activate(g_application_get_default());
        EXPECT_TRUE(waitFor([&] { return x.geometry(id).mapped; })) << "activation did not bring the window back";
        EXPECT_TRUE(window.get_visible());

        // Quit by its shortcut, typed on the keyboard into the window under the pointer.
        runWhileServing({"xdotool", "mousemove", "--window", std::to_string(id), "20", "60", "key", "ctrl+q"});
    }, false), 0);
}

} // namespace
} // namespace kelo::test
