// The application's delegate: the object the main interface file names to take part in
// the application's life. The application main function (Application.h) calls it on the
// main thread, in this order: `awakeFromNib` (once the interface file is loaded), then,
// after the main window's content view has loaded, `applicationDidFinishLaunching`, and
// after the main run loop has stopped, `applicationWillTerminate`. Each is called once.
#pragma once

#include "platform/app/InterfaceClasses.h"

namespace kelo::platform {

class ApplicationDelegate : public InterfaceObject {
public:
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
};

} // namespace kelo::platform
