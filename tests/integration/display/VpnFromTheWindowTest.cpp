// The Kelo screen driving a real tunnel: the VPN test bed's daemons and keyring, the display
// test bed's X server, the product's bundle, and only real input — typed fields and clicks.
#include "KeloOnDisplay.h"
#include "vpn/VpnTestbed.h"
#include "../support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

const std::filesystem::path productBundle = std::filesystem::path(KELO_RESOURCES_DIR) / "main.jsbundle";

// The screen's heading, the state, or "" while there is none.
std::string stateLine()
{
    auto* label = findHeading();
    return label ? label->get_text().raw() : "";
}

// What the test bed's notification service has shown: "application\tsummary\tbody" each.
std::vector<std::string> notificationsShown()
{
    std::ifstream file(std::getenv("KELO_NOTIFICATIONS"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

bool notificationShown(const std::string& summary, const std::string& body)
{
    const auto shown = notificationsShown();
    return std::ranges::any_of(shown, [&](const std::string& line) { return line.ends_with("\t" + summary + "\t" + body); });
}

// The dialog the window shows over itself, once it is on screen.
Gtk::Window* dialogShown()
{
    for (auto* window : Gtk::Window::list_toplevels()) {
        if (window != &mainWindow() && window->get_mapped())
            return window;
    }
    return nullptr;
}

// The button of a dialog whose label is `label` (mnemonics as written: "_Cancel").
Gtk::Button* dialogButton(Gtk::Window& dialog, std::string_view label)
{
    std::function<Gtk::Button*(Gtk::Widget&)> find = [&](Gtk::Widget& widget) -> Gtk::Button* {
        if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_label().raw() == label)
            return button;
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* found = find(*child))
                return found;
        }
        return nullptr;
    };
    return find(dialog);
}

// Types into the entry that follows the label `field`, through the X server, and waits until
// the entry holds `text`: xdotool ends once the X server has the keystrokes, which the
// application may not have read yet. The password goes from the test bed's file, so that it
// is in no program's arguments.
void typeInto(std::size_t field, const std::vector<std::string>& typing, const std::string& text)
{
    auto entries = findEntries();
    ASSERT_GT(entries.size(), field);
    ASSERT_TRUE(clickToFocus(*entries[field])) << "clicks did not focus field " << field;
    std::vector<std::string> command { "xdotool", "type", "--delay", "10" };
    command.insert(command.end(), typing.begin(), typing.end());
    runWhileServing(command);
    Gtk::Entry* entry = entries[field];
    EXPECT_TRUE(waitFor([&] { return entry->get_text().raw() == text; })) << "field " << field << " never held what was typed"; // not printed: the password
}

// The window as the X server shows it, once GTK has drawn what changed, among the artifacts.
void saveScreen(std::string_view name)
{
    waitFor([] { return false; }, 0.3); // a frame still to be drawn
    X11Client x;
    x.capture(xWindow(mainWindow())).savePng(artifactPath(name));
}

using VpnFromTheWindow = VpnTestbedTest<>;

TEST_F(VpnFromTheWindow, connectReachesConnectedAndDisconnectReturnsToDisconnected)
{
    EXPECT_EQ(runKeloOnDisplay(productBundle, [this] {
        ASSERT_TRUE(waitFor([] { return stateLine() == "Disconnected"; })) << stateLine();
        typeInto(0, { server() }, server());
        typeInto(1, { user() }, user());
        typeInto(2, { "--file", passwordFile() }, password());
        Gtk::Button* connect = findButton("Connect");
        ASSERT_NE(connect, nullptr);
        ASSERT_TRUE(waitFor([&] { return connect->get_sensitive(); })) << "Connect stayed disabled with every field filled";
        EXPECT_TRUE(findEntries()[2]->get_text().raw() == password()) << "the password field has what was typed"; // not printed
        EXPECT_FALSE(findEntries()[2]->get_visibility()) << "the password is not shown";

        click(*connect);
        ASSERT_TRUE(waitFor([this] { return stateLine().starts_with("Connected for 0:00:") && stateLine().ends_with(" to " + server()); }, 20))
            << "the screen says " << stateLine();
        saveScreen("connected");
        EXPECT_TRUE(waitFor([this] { return notificationShown("VPN connected", "Connected to " + server() + "."); }))
            << "the desktop was not told; its notifications: " << testing::PrintToString(notificationsShown());
        Gtk::Button* disconnect = findButton("Disconnect");
        ASSERT_TRUE(waitFor([&] { return disconnect->get_sensitive(); }));
        EXPECT_FALSE(connect->get_sensitive()) << "no second connect while connected";
        for (auto* entry : findEntries())
            EXPECT_FALSE(entry->get_editable()) << "what the tunnel was started with stays as shown while it is up";

        click(*disconnect);
        ASSERT_TRUE(waitFor([] { return stateLine() == "Disconnected"; }, 15)) << "the screen says " << stateLine();
        EXPECT_EQ(findLabel([](const std::string& text) { return text.starts_with("Could not"); }), nullptr)
            << "no operation answered false";
        waitFor([] { return false; }, 1); // a notification on its way
        EXPECT_EQ(notificationsShown().size(), 1u) << "the user's own Disconnect is not notified: "
                                                   << testing::PrintToString(notificationsShown());
        EXPECT_TRUE(waitFor([] {
            const auto entries = findEntries();
            return std::all_of(entries.begin(), entries.end(), [](auto* entry) { return entry->get_editable(); });
        })) << "the fields are editable again once disconnected";
    }), 0);
}

// A wrong password: the screen goes back to disconnected and says why, in words.
TEST_F(VpnFromTheWindow, aFailedConnectionSaysWhy)
{
    EXPECT_EQ(runKeloOnDisplay(productBundle, [this] {
        ASSERT_TRUE(waitFor([] { return stateLine() == "Disconnected"; })) << stateLine();
        typeInto(0, { server() }, server());
        typeInto(1, { user() }, user());
        typeInto(2, { "wrong" }, "wrong");
        Gtk::Button* connect = findButton("Connect");
        ASSERT_TRUE(waitFor([&] { return connect->get_sensitive(); }));
        runWhileServing({ "xdotool", "key", "Return" }); // in the password field: connects
        ASSERT_TRUE(waitFor([] { return stateLine() != "Disconnected"; }, 10)) << "Return in the password field did not connect";
        // charon's events do not tell a refused password apart: the service's own words follow.
        const std::string expected = "The VPN connection failed. The tunnel did not come up: the attempt ended without a connection.";
        EXPECT_TRUE(waitFor([&] { return findLabel(expected) != nullptr; }, 20)) << "the screen says " << stateLine();
        EXPECT_EQ(stateLine(), "Disconnected");
        saveScreen("wrong-password");
        EXPECT_TRUE(waitFor([&] { return notificationShown("VPN connection failed", expected); }))
            << "the desktop was not told; its notifications: " << testing::PrintToString(notificationsShown());
    }), 0);
}

// After a restart the screen shows the saved profile, and Connect uses its password from the
// keyring without it being typed again.
TEST_F(VpnFromTheWindow, theSavedProfileIsShownAndConnectsWithoutRetyping)
{
    ChildOptions typing;
    const std::string line = password() + "\n";
    typing.input = line;
    typing.timeout = std::chrono::seconds(90);
    const auto saved = runProgram(KELO_PROGRAM, { "connect", server(), user() }, typing);
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    ASSERT_EQ(runProgram(KELO_PROGRAM, { "disconnect" }).status, 0);

    EXPECT_EQ(runKeloOnDisplay(productBundle, [this] {
        ASSERT_TRUE(waitFor([] { return stateLine() == "Disconnected"; })) << stateLine();
        ASSERT_TRUE(waitFor([this] {
            const auto entries = findEntries();
            return entries.size() == 3 && entries[0]->get_text().raw() == server() && entries[1]->get_text().raw() == user();
        })) << "the saved server and user name were not filled in";
        EXPECT_EQ(findEntries()[2]->get_text().raw(), "") << "the password stays in the keyring";
        Gtk::Button* connect = findButton("Connect");
        ASSERT_TRUE(waitFor([&] { return connect->get_sensitive(); })) << "Connect needs the password typed again";
        EXPECT_TRUE(findButton("Remove")->get_sensitive()) << "there is a saved configuration to remove";
        saveScreen("saved-profile-restored");

        click(*connect);
        ASSERT_TRUE(waitFor([this] { return stateLine().starts_with("Connected for 0:00:") && stateLine().ends_with(" to " + server()); }, 20)) << "the screen says " << stateLine();
        saveScreen("saved-profile-connected");
        click(*findButton("Disconnect"));
        ASSERT_TRUE(waitFor([] { return stateLine() == "Disconnected"; }, 15)) << "the screen says " << stateLine();
        EXPECT_EQ(findLabel([](const std::string& text) { return text.starts_with("The VPN connection"); }), nullptr)
            << "the user's own Disconnect is no failure";

        // Remove asks first: Cancel keeps the configuration, Remove removes it.
        Gtk::Button* remove = findButton("Remove");
        ASSERT_TRUE(waitFor([&] { return remove->get_sensitive(); }));
        for (const bool goAhead : { false, true }) {
            SCOPED_TRACE(goAhead ? "Remove" : "Cancel");
            click(*remove);
            ASSERT_TRUE(waitFor([] { return dialogShown() != nullptr; })) << "Remove did not ask";
            auto* dialog = dialogShown();
            if (goAhead) {
                waitFor([] { return false; }, 0.3); // its first frame
                X11Client().capture(xWindow(*dialog)).savePng(artifactPath("remove-confirmation"));
            }
            Gtk::Button* answer = dialogButton(*dialog, goAhead ? "Remove" : "_Cancel");
            ASSERT_NE(answer, nullptr);
            click(*answer);
            ASSERT_TRUE(waitFor([] { return dialogShown() == nullptr; })) << "the dialog stayed";
            if (goAhead) {
                EXPECT_TRUE(waitFor([&] { return !remove->get_sensitive(); })) << "removing answered false, or nothing was saved";
                EXPECT_EQ(findLabel([](const std::string& text) { return text.starts_with("Could not"); }), nullptr);
            } else {
                waitFor([] { return false; }, 0.5);
                EXPECT_TRUE(remove->get_sensitive()) << "Cancel removed the configuration";
            }
        }
    }), 0);
}

} // namespace
} // namespace kelo::test
