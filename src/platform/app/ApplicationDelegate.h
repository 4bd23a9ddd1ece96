// The application's delegate: the object the main interface file names to take part in
// the application's life. The application main function (Application.h) calls it on the
// main thread, in this order: `awakeFromNib` (once the interface file is loaded), then,
// after the main window's content view has loaded, `applicationDidFinishLaunching`, and
// after the main run loop has stopped, `applicationWillTerminate`. Each is called once.
// `about` is asked each time the menu's About is chosen, on the main thread.
#pragma once

#include "platform/app/InterfaceClasses.h"

#include <string>

namespace kelo::platform {

// What the About window tells beside the application's name and icon.
struct AboutInformation {
    std::string version;
    std::string details; // lines for a person about this installation, or empty
};

class ApplicationDelegate : public InterfaceObject {
public:
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    virtual AboutInformation about() const { return {}; }
};

} // namespace kelo::platform
