// The GTK component of the program: the windowed display backend and the root view's
// renderer for it. Built as the module kelo-gtk.so, which the application loads only when
// there is a display to open (DisplayBackend.h); linked into the window tests instead. Either
// way it registers both as it loads.
#include "platform/app/gtk/GtkBackend.h"
#include "runtime/gtk/GtkRootViewRenderer.h"

namespace {

const bool registered = [] {
    kelo::platform::registerWindowedBackend(kelo::platform::gtk::openGtkBackend);
    kelo::runtime::registerRootViewRenderer(kelo::runtime::gtk::makeGtkRootViewRenderer);
    return true;
}();

} // namespace
