// libnm's headers for C++: some of them (nm-errors.h) declare functions without C linkage of
// their own. GLib's headers come first, outside the C block, as they hold C++ of their own.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

extern "C" {
#include <NetworkManager.h>
#include <nm-secret-agent-old.h>
}
