// How the application's windows reach the user: a windowed display, or none (headless).
// Used by the application main function only (Application.h).
//
// Guarantees
// - Main thread only. The backend lives from before the main window is made until after it
//   is destroyed.
// - `present` shows the window with the application's menu. Choosing the menu's Quit (or
//   its shortcut) calls Application::terminate. `dismiss` takes the window off screen for
//   good; it is called before the window is destroyed.
// - Headless (HeadlessBackend.cpp): nothing is drawn and nothing is read from the user; a
//   presented window keeps its content as it is, and the application ends on SIGINT or
//   SIGTERM.
// - GTK (gtk/GtkBackend.cpp): the window is a libadwaita application window with the
//   title and the menu (a button) in its header bar and Quit on Ctrl+Q; About shows the
//   delegate's `about`. The style follows the desktop's light or dark preference. Its
//   content is the window's view tree (gtk/ViewWidget.h). Notifications go through
//   GApplication's notification service.
//   Closing the window hides it and the application goes on; activating the application
//   again (starting it a second time on the same desktop session bus) shows it again.
//   GTK's events are served by the main run loop; no other loop runs.
// - `showNotification` hands a notification to the desktop's notification service and
//   answers whether it could (not whether anyone saw it); a newer one replaces the
//   application's previous one. Headless there is no service: false.
// - `activatedRunningInstance`: another process of the application already runs on this
//   desktop; opening the backend activated it, and this process has nothing to show.
//
// - The windowed backend is a component of its own (the GTK one: the program's module
//   kelo-gtk.so, loaded only when there is a display to open, so that a run without one
//   never loads GTK; tests link it in). When it is linked in or loaded it registers its
//   opener with `registerWindowedBackend`. The opener calls `modulesLoaded` once, as soon
//   as the modules it loads itself while opening the display are loaded, if it gets that far.
//
// Failure: an opener answers null when it cannot open the display.
#pragma once

#include "platform/app/MainInterface.h"
#include "platform/app/Window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelo::platform {

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    virtual bool isHeadless() const = 0;
    virtual bool activatedRunningInstance() const { return false; }
    virtual void present(Window&, const std::vector<MenuItem>& menu) = 0;
    virtual void dismiss(Window&) = 0;
    virtual bool showNotification(const std::string& title, const std::string& body) = 0;
};

using WindowedBackendOpener = std::unique_ptr<DisplayBackend> (*)(const std::function<void()>& modulesLoaded);

[[nodiscard]] std::unique_ptr<DisplayBackend> makeHeadlessBackend();
void registerWindowedBackend(WindowedBackendOpener);

} // namespace kelo::platform
