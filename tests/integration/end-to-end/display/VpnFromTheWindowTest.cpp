// The Kelo screen driving a real tunnel: the VPN test bed's daemons and keyring, the display
// test bed's X server, the product's bundle, and only real input — typed fields and clicks;
// and the screen after a start that failed for a real fault of the bed (a wrong password, a
// silent server, the client's daemon ended, the keyring locked, a server name that does not
// exist), with a picture of each among the artifacts.
#include "KeloOnDisplay.h"
#include "vpn/TestbedDaemons.h"
#include "vpn/VpnTestbed.h"
#include "support/ChildProcess.h"
#include "support/KeyringLock.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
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

// A start that fails for a real fault, made before the window starts: the screen ends at
// Disconnected saying why in the bundle's words, after "The VPN connection failed." when the
// tunnel was tried and did not come up, after "Could not start the VPN connection." when the
// start was refused; the desktop is told the same. Each picture is named after its fault.
struct StartFault {
    enum class Making {
        WrongPassword, // typed
        ServerSilenced, // the server's daemon stopped (SIGSTOP): it holds its port and answers nothing
        ClientDaemonEnded, // the client's daemon ended (SIGTERM), as the bed's client-stopped state has it
        KeyringLocked,
        NameUnknown, // a server name that /etc/hosts does not hold, typed
    };
    const char* name; // the picture's
    Making making;
    const char* lead;
    const char* reasonWords;
};

constexpr const char* tunnelFailed = "The VPN connection failed.";
constexpr const char* startRefused = "Could not start the VPN connection.";
constexpr const char* unknownServer = "nosuchhost.invalid";

void PrintTo(const StartFault& fault, std::ostream* out) { *out << fault.name; }

// What the system's name service consults for host names, as /etc/nsswitch.conf says.
std::vector<std::string> hostSources()
{
    std::ifstream file("/etc/nsswitch.conf");
    std::vector<std::string> sources;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "hosts:")
            continue;
        while (words >> word && !word.starts_with("#"))
            sources.push_back(word);
    }
    return sources;
}

class VpnWindowStartFault : public VpnTestbedTest<testing::TestWithParam<StartFault>> {
protected:
    // What is made before the window starts.
    void makeFault(StartFault::Making making)
    {
        using enum StartFault::Making;
        switch (making) {
        case ServerSilenced:
            m_daemons.signal(m_daemons.server(), SIGSTOP);
            break;
        case ClientDaemonEnded:
            m_daemons.signal(m_daemons.client(), SIGTERM);
            break;
        case KeyringLocked: {
            const auto locked = lockDefaultKeyring();
            ASSERT_TRUE(locked) << locked.error();
            break;
        }
        case NameUnknown:
            ASSERT_EQ(hostSources(), std::vector<std::string> { "files" })
                << "the name would go to DNS here: run this under vpn-testbed --hosts-file-only";
            break;
        case WrongPassword:
            break;
        }
    }

    TestbedDaemons m_daemons;
};

TEST_P(VpnWindowStartFault, theScreenSaysWhy)
{
    const StartFault& fault = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeFault(fault.making));
    const std::string expected = std::string(fault.lead) + " " + fault.reasonWords;
    EXPECT_EQ(runKeloOnDisplay(productBundle, [&] {
        ASSERT_TRUE(waitFor([] { return stateLine() == "Disconnected"; })) << stateLine();
        const std::string typedServer = fault.making == StartFault::Making::NameUnknown ? unknownServer : server();
        typeInto(0, { typedServer }, typedServer);
        typeInto(1, { user() }, user());
        if (fault.making == StartFault::Making::WrongPassword)
            typeInto(2, { "wrong" }, "wrong");
        else
            typeInto(2, { "--file", passwordFile() }, password());
        Gtk::Button* connect = findButton("Connect");
        ASSERT_TRUE(waitFor([&] { return connect->get_sensitive(); }));
        runWhileServing({ "xdotool", "key", "Return" }); // in the password field: connects
        if (std::string_view(fault.lead) == tunnelFailed) {
            ASSERT_TRUE(waitFor([] { return stateLine() != "Disconnected"; }, 10)) << "Return in the password field did not connect";
        }
        if (fault.making == StartFault::Making::ServerSilenced) {
            // Long enough in this state to be seen as it is.
            EXPECT_TRUE(waitFor([&] { return stateLine() == "Connecting to " + server() + "…"; })) << "the screen says " << stateLine();
            saveScreen("connecting");
        }
        // A silent server is given up after kelo's own limit (TunnelState.h), some 20 s.
        EXPECT_TRUE(waitFor([&] { return findLabel(expected) != nullptr; }, 45))
            << "the screen says " << stateLine() << "; the message wanted: " << expected;
        EXPECT_EQ(stateLine(), "Disconnected");
        saveScreen(fault.name);
        EXPECT_TRUE(waitFor([&] { return notificationShown("VPN connection failed", expected); }))
            << "the desktop was not told; its notifications: " << testing::PrintToString(notificationsShown());
    }), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, VpnWindowStartFault,
    testing::Values(
        StartFault { "wrong-password", StartFault::Making::WrongPassword, tunnelFailed,
            "The server refused the user name or the password." },
        StartFault { "silent-server", StartFault::Making::ServerSilenced, tunnelFailed, "The server did not answer." },
        StartFault { "stopped-daemon", StartFault::Making::ClientDaemonEnded, startRefused, "The system's VPN service is not running." },
        StartFault { "locked-keyring", StartFault::Making::KeyringLocked, startRefused, "The keyring is locked: unlock it and try again." },
        StartFault { "unknown-host", StartFault::Making::NameUnknown, startRefused, "The server name was not found." }),
    [](const testing::TestParamInfo<StartFault>& info) {
        std::string name = info.param.name;
        std::ranges::replace(name, '-', '_');
        return name;
    });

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
