// The Secret Service proxy of every keychain call: libsecret's SecretService, except that it
// refuses each prompt the daemon asks it to show (to unlock a collection, to confirm a
// deletion, ...). The operation that wanted the prompt fails with G_IO_ERROR_PERMISSION_DENIED
// at once and nothing is shown, whatever the daemon does. Made with a connection
// ("g-connection"), it talks over that one; without, over GIO's shared session bus
// connection, as libsecret's own does.
#pragma once

#include <glib-object.h>

namespace kelo::platform {

GType promptlessServiceType();

} // namespace kelo::platform
