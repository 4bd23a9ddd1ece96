/*
 * Makes the parent folders if needed, then has GLib replace the file in one step, turning a
 * failure of either into a text for the caller.
 */
#include "platform/vpn/PrivateFile.h"

#include "platform/glib/GLibOwned.h"
#include "platform/vpn/Describe.h"

#include <cerrno>
#include <cstring>

namespace kelo::platform {

std::expected<void, std::string> writePrivateFile(const std::filesystem::path& file, std::string_view content)
{
    const auto folder = file.parent_path(); // empty for a bare name: the current folder
    if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::unexpected(describe("The folder ", folder.string(), " cannot be made: ", std::strerror(errno)));
    GError* error = nullptr;
    // CONSISTENT brings the replacement by rename, DURABLE the flush to disk; dropping either
    // weakens what a crash can leave behind.
    const auto flags = GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
    if (!g_file_set_contents_full(file.c_str(), content.data(), gssize(content.size()), flags, 0600, &error)) {
        GErrorOwned owned(error);
        return std::unexpected(std::string(owned->message));
    }
    return {};
}

} // namespace kelo::platform
