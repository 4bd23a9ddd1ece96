// The application: its main function, its delegate, its main window and its resources.
//
// Guarantees
// - `applicationMain` is called from `main`, on the main thread, with the process's argument
//   count and vector. In this order it finds the resource directory; loads the main
//   interface file <resources>/MainInterface.ini (MainInterface.h), which creates the
//   delegate and the main window's content controller by class name; opens the display
//   (below); makes that object the application's delegate; calls `awakeFromNib` on the
//   delegate and then on the controller; makes the main window, which loads the
//   controller's view (`viewDidLoad`); queues the window's presentation on the main run loop
//   (it goes on screen in the loop's first turn, after the work queued while the delegate
//   and the controller woke); calls the delegate's `applicationDidFinishLaunching`; runs the
//   main run loop until `terminate`; calls `applicationWillTerminate`; takes the window off
//   screen; destroys the window and then the delegate; and returns 0.
// - The display: a GTK window (DisplayBackend.h) when DISPLAY or WAYLAND_DISPLAY is set, the
//   options do not ask for headless, the GTK component is linked in or loads (kelo-gtk.so
//   beside the program or in ../lib/<program name>/; one line on standard error when it
//   does not), and GTK can open the display; headless otherwise.
//   When the application already runs on the same desktop, that process is activated
//   instead (its window comes forward) and this one returns 0 without waking anything.
// - `terminate` may be called from any thread at any time; before the run loop runs, the loop
//   returns as soon as it starts. SIGINT and SIGTERM call `terminate` from the main run loop
//   (the signal handler itself only wakes the loop) while `applicationMain` runs.
// - Closing the last window does not terminate the application: the menu's Quit, its
//   shortcut Ctrl+Q, `terminate` or a signal does. Headless, the window is made but never
//   shown, and only `terminate` or a signal ends the application.
// - Everything but `terminate` is for the main thread. Before and after `applicationMain`
//   there is no delegate.
//
// Failure: no resource directory, or a main interface file that cannot be loaded: one line
// "<program name>: <what is wrong>" on standard error, and `applicationMain` returns 1
// before calling the delegate.
#pragma once

#include "platform/app/ApplicationDelegate.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {

class DisplayBackend;
class Window;

struct ApplicationOptions {
    // Stay without a window even where a display is available.
    bool headless = false;
    // The resource directory to use in place of the one beside the program.
    std::optional<std::filesystem::path> resourceDirectory;
    // Resources answered with another file, by file name ("main.jsbundle"); the file is
    // answered as given, so whoever reads it reports a wrong path.
    std::map<std::string, std::filesystem::path, std::less<>> resourceOverrides;
    // Called once, on the main thread, while `applicationMain` opens the display: as soon as
    // the display has loaded the modules it loads itself (GTK's graphics drivers, GIO's
    // settings backend), before it sets up its style and registers the application; with no
    // display to open, before the delegate wakes. The place to start loading other large
    // modules on threads of their own: the dynamic loader takes one loader-wide lock for each
    // load, so loads started before would hold up the display's own.
    std::function<void()> displayModulesLoaded;
};

int applicationMain(int argc, char** argv, ApplicationOptions = {});

// Loads the GTK component now when a run with these options would load it (a display is
// set, headless is not asked for); `applicationMain` then finds it loaded. Main thread, before
// `applicationMain`. For a program that loads other large modules on threads of its own: the
// dynamic loader takes one loader-wide lock for each load, so a module the main thread needs
// first is best loaded before they start (and they are best started from
// `ApplicationOptions::displayModulesLoaded`). Failure is said as `applicationMain` would say it.
void loadDisplayComponent(const ApplicationOptions&);

class Application {
public:
    static Application& shared();

    ApplicationDelegate* delegate() const { return m_delegate.get(); }
    void terminate();
    bool isHeadless() const;
    // Hands a notification to the desktop (DisplayBackend.h); false headless, before the
    // display is open or after it closed. Main thread only.
    bool showNotification(const std::string& title, const std::string& body);

    const std::filesystem::path& resourceDirectory() const { return m_resourceDirectory; }
    // The resource file <name>.<extension>, or none when it does not exist.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension) const;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

private:
    Application();
    ~Application();
    friend int applicationMain(int, char**, ApplicationOptions);
    int run(int argc, char** argv, ApplicationOptions);

    std::filesystem::path m_resourceDirectory;
    std::map<std::string, std::filesystem::path, std::less<>> m_resourceOverrides;
    std::unique_ptr<DisplayBackend> m_backend;
    std::unique_ptr<ApplicationDelegate> m_delegate;
    std::unique_ptr<Window> m_mainWindow;
    unsigned m_runs = 0; // runs started, so a run's queued presentation knows its own
};

} // namespace kelo::platform
