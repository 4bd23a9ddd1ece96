// The GTK display backend (DisplayBackend.h): its opener, which the GTK component registers.
// Main thread only; null when GTK cannot open the display.
#pragma once

#include "platform/app/DisplayBackend.h"

namespace kelo::platform::gtk {

[[nodiscard]] std::unique_ptr<DisplayBackend> openGtkBackend(const std::function<void()>& modulesLoaded);

} // namespace kelo::platform::gtk
