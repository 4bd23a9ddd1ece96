// The main interface file: which application delegate and which main window the application
// has, read from an INI-style key file (GLib's key-file format) and turned into objects.
//
//   [Application]
//   DelegateClass=AppDelegate
//
//   [Window]
//   Title=Kelo
//   Width=420                        content size in pixels, both above zero
//   Height=640
//   ContentControllerClass=ViewController
//
//   [Menu]                           optional
//   Items=About;Quit                 ;-separated, in menu order: About, Quit
//
// Guarantees
// - Main thread only. Loading creates the delegate and then the content controller by class
//   name (InterfaceClasses.h), and gives the controller the window's size as its preferred
//   content size. It calls nothing else on them: waking them and making the window is the
//   application main function's work (Application.h).
//
// Failure: a file that cannot be read or parsed, a missing or malformed key, a class name
// that no class registered, a class of the wrong kind (a delegate that is not an
// ApplicationDelegate, a controller that is not a ViewController) or an unknown menu item
// gives an error text that names the file and what is wrong with it; no object is kept.
#pragma once

#include "platform/app/ApplicationDelegate.h"
#include "platform/app/ViewController.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelo::platform {

enum class MenuItem {
    About, // the application's name, version and the delegate's details (ApplicationDelegate.h)
    Quit,
};

struct MainInterface {
    std::unique_ptr<ApplicationDelegate> delegate;
    std::string windowTitle;
    std::unique_ptr<ViewController> contentViewController;
    std::vector<MenuItem> menu;

    [[nodiscard]] static std::expected<MainInterface, std::string> load(const std::filesystem::path& file);
};

} // namespace kelo::platform
