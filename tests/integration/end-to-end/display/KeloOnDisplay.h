// The kelo application run inside the test process on the test bed's display: the
// shell's own delegate and controller, the real script runtime and modules, the GTK
// backend; a test bundle in place of the product's where the product is not the point.
// The test's steps run on the main thread from the main run loop once the application has
// launched, and look at the window's widgets directly; the input they make is real X
// input (xdotool, through the X server's XTest extension).
#pragma once

#include "X11Client.h"

#include "platform/app/gtk/ViewWidget.h"

#include <gtkmm/applicationwindow.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

// Runs the application with `bundle` until `steps` have run and then terminates it, or,
// with `terminate` false, until something in the steps ends it (fails the test when nothing
// does within 10 s). `displayModulesLoaded` is given to the application as its option of
// that name. Answers the application main function's status.
int runKeloOnDisplay(const std::filesystem::path& bundle, const std::function<void()>& steps, bool terminate = true,
    std::function<void()> displayModulesLoaded = nullptr);

// Runs the main loop until `done` answers true or `seconds` pass; answers `done()`.
bool waitFor(const std::function<bool()>& done, double seconds = 10);

// Runs a program (xdotool and the like) to its end while the main loop keeps running, so
// the application answers the X server meanwhile; fails the test unless it exits with 0.
void runWhileServing(const std::vector<std::string>& arguments);

Gtk::ApplicationWindow& mainWindow(); // fails the test when there is none
XWindowId xWindow(Gtk::Window&);
// The window's content view (the window's child) and the root view inside it.
platform::gtk::ViewWidget& contentViewWidget();
platform::gtk::ViewWidget& rootViewWidget();

// The first widget of the kind in the root view (depth first) that satisfies `matches`, or null.
Gtk::Label* findLabel(const std::function<bool(const std::string&)>& matches);
Gtk::Label* findLabel(std::string_view text);
Gtk::Label* findHeading(); // the first Text styled as a title
Gtk::Button* findButton(std::string_view title);
std::vector<Gtk::Entry*> findEntries();

struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};
// The widget's rectangle in the coordinates of its window's X window.
Bounds boundsInWindow(Gtk::Widget&);
// A real click (pointer moved there, button 1 pressed and released) at the widget's centre.
void click(Gtk::Widget&);
// Whether the window's focus is in the widget.
bool hasFocus(Gtk::Widget&);
// Clicks the widget and waits for it to have the focus; answers whether it has. (Steps run
// once the window is on screen and painted, so the click is not lost.)
bool clickToFocus(Gtk::Widget&);

// Where screenshots go: build/tests/artifacts/<name>.png.
std::filesystem::path artifactPath(std::string_view name);

} // namespace kelo::test
