// Owning pointers for GLib values: each releases its value with the value's own free
// function. Header only; any thread the value itself may be used on.
#pragma once

#include <glib-object.h>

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
using GVariantOwned = std::unique_ptr<GVariant, GLibRelease<g_variant_unref>>;
using GKeyFileOwned = std::unique_ptr<GKeyFile, GLibRelease<g_key_file_free>>;
using GDateTimeOwned = std::unique_ptr<GDateTime, GLibRelease<g_date_time_unref>>;

// A reference of its own to a GObject that copies share (for callables that must be
// copyable).
template<typename T>
[[nodiscard]] std::shared_ptr<T> sharedGObject(T* object)
{
    return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), g_object_unref);
}

} // namespace kelo::platform
