// The root view's renderer for GTK windows (RootViewRenderer.h). Main thread only.
#pragma once

#include "runtime/RootViewRenderer.h"

namespace kelo::runtime::gtk {

[[nodiscard]] std::unique_ptr<RootViewRenderer> makeGtkRootViewRenderer(platform::View&, EventSink);

} // namespace kelo::runtime::gtk
