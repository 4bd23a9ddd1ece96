// Owning pointers for the GLib and libsecret values of a keychain call: each releases its
// value with the value's own free function.
#pragma once

#include "platform/glib/GLibOwned.h"

#include <libsecret/secret.h>

namespace kelo::platform {

using SecretValueOwned = std::unique_ptr<SecretValue, GLibRelease<secret_value_unref>>;

} // namespace kelo::platform
