// Owning pointers for the GLib and libsecret values of a keychain call: each releases its
// value with the value's own free function.
#pragma once

#include <glib-object.h>
#include <libsecret/secret.h>

#include <memory>

namespace kelo::platform {

template<auto release>
struct GLibRelease {
    template<typename T>
    void operator()(T* value) const { release(value); }
};

template<typename T>
using GObjectOwned = std::unique_ptr<T, GLibRelease<g_object_unref>>;
using GErrorOwned = std::unique_ptr<GError, GLibRelease<g_error_free>>;
using GStringsOwned = std::unique_ptr<gchar*, GLibRelease<g_strfreev>>;
using GTextOwned = std::unique_ptr<gchar, GLibRelease<g_free>>;
using GHashTableOwned = std::unique_ptr<GHashTable, GLibRelease<g_hash_table_unref>>;
using SecretValueOwned = std::unique_ptr<SecretValue, GLibRelease<secret_value_unref>>;

} // namespace kelo::platform
