/*
 * Turns a tunnel's identity and connected moment into three keys of one key file group, and back.
 * Writing goes through writePrivateFile; reading compares both identity keys with the tunnel asked
 * about, so a record left by an earlier tunnel may stay on disk and simply not match. The object
 * holds just the path: what one call hands to a later one lies in the file.
 */
#include "platform/vpn/ConnectedDateRecord.h"

#include "platform/glib/GLibOwned.h"
#include "platform/vpn/PrivateFile.h"

#include <unistd.h>

namespace kelo::platform {
namespace {

constexpr const char* group = "Tunnel";

std::optional<std::string> text(GKeyFile* file, const char* key)
{
    GTextOwned value(g_key_file_get_string(file, group, key, nullptr));
    return value ? std::optional<std::string>(value.get()) : std::nullopt;
}

} // namespace

std::filesystem::path ConnectedDateRecord::defaultLocation()
{
    return std::filesystem::path(g_get_user_state_dir()) / "kelo" / "tunnel";
}

std::optional<std::chrono::system_clock::time_point> ConnectedDateRecord::find(const TunnelIdentity& tunnel) const
{
    GKeyFileOwned file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), m_file.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    GError* error = nullptr;
    // A missing or unparsable number gives 0 and sets `error`; without the test below, that 0
    // would come back as a connected date at the clock's epoch.
    const gint64 milliseconds = g_key_file_get_int64(file.get(), group, "ConnectedMilliseconds", &error);
    GErrorOwned owned(error);
    if (error || text(file.get(), "ActiveConnection") != tunnel.running || text(file.get(), "Profile") != tunnel.configuration)
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

void ConnectedDateRecord::record(const TunnelIdentity& tunnel, std::chrono::system_clock::time_point connected) const
{
    GKeyFileOwned file(g_key_file_new());
    g_key_file_set_string(file.get(), group, "ActiveConnection", tunnel.running.c_str());
    g_key_file_set_string(file.get(), group, "Profile", tunnel.configuration.c_str());
    // Cut to whole milliseconds: 1234.9 ms is stored as 1234, so `find` may answer slightly less
    // than was recorded.
    g_key_file_set_int64(file.get(), group, "ConnectedMilliseconds",
        std::chrono::duration_cast<std::chrono::milliseconds>(connected.time_since_epoch()).count());
    gsize length = 0;
    GTextOwned content(g_key_file_to_data(file.get(), &length, nullptr));
    // Dropped on purpose: without the file a later run dates the tunnel from when it first sees it up.
    static_cast<void>(writePrivateFile(m_file, std::string_view(content.get(), length)));
}

void ConnectedDateRecord::clear() const
{
    ::unlink(m_file.c_str());
}

} // namespace kelo::platform
