// The file that keeps the application's VPN configuration between runs:
// $XDG_CONFIG_HOME/kelo/vpn.conf (~/.config/kelo/vpn.conf without it), a GLib key file.
//
// Guarantees
// - `save` replaces the file as a whole: the new content goes to a temporary file beside it,
//   is flushed to disk and renamed over the old, so a crash leaves the old file or the new,
//   never a mix. The file is readable by the owner only (0600), and so are the folders that
//   `save` makes (0700); a folder that exists already is left as it is.
// - `load` answers none when there is no file; a file that cannot be read is an error of
//   code ConfigurationReadWriteFailed, one whose content is not a configuration of ours (or
//   is larger than one can be, 64 KiB) an error of code ConfigurationDamaged; both name the
//   file and the fault, and the file is left as it is. Loading never writes.
// - `setAside` renames the file to FILE.damaged-YYYYMMDDTHHMMSS (UTC; -2, -3… when taken) and
//   answers the new path: a damaged file is kept for a look, out of the way.
// - `remove` deletes the file; no file is an error, as there is nothing to remove.
// - The file holds the keychain item's persistent reference, never a password.
// - `save` refuses (ConfigurationInvalid) a configuration whose texts hold a NUL, which the
//   file would keep cut short.
// Blocking file calls; any thread, one call per file at a time.
#pragma once

#include "platform/vpn/VPNConfiguration.h"
#include "platform/vpn/VPNError.h"

#include <expected>
#include <filesystem>
#include <optional>

namespace kelo::platform {

class SavedConfiguration {
public:
    static std::filesystem::path defaultLocation();

    explicit SavedConfiguration(std::filesystem::path file)
        : m_file(std::move(file))
    {
    }

    const std::filesystem::path& file() const { return m_file; }

    [[nodiscard]] std::expected<std::optional<VPNConfiguration>, VPNError> load() const;
    [[nodiscard]] std::expected<void, VPNError> save(const VPNConfiguration&) const;
    [[nodiscard]] std::expected<void, VPNError> remove() const;
    [[nodiscard]] std::expected<std::filesystem::path, VPNError> setAside() const;

private:
    std::filesystem::path m_file;
};

} // namespace kelo::platform
