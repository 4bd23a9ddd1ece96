// How the application's windows reach the user: a windowed display, or none (headless).
// Used by the application main function only (Application.h).
//
// Guarantees
// - Main thread only. The backend lives from before the main window is made until after it
//   is destroyed.
// - `present` shows the window with the application's menu; the window then stays on screen
//   until it is destroyed. Choosing the menu's Quit calls Application::terminate.
// - Headless (HeadlessBackend.cpp): nothing is drawn and nothing is read from the user; a
//   presented window keeps its content as it is, and the application ends on SIGINT or
//   SIGTERM.
#pragma once

#include "platform/app/MainInterface.h"
#include "platform/app/Window.h"

#include <memory>
#include <vector>

namespace kelo::platform {

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    virtual bool isHeadless() const = 0;
    virtual void present(Window&, const std::vector<MenuItem>& menu) = 0;
};

std::unique_ptr<DisplayBackend> makeHeadlessBackend();

} // namespace kelo::platform
