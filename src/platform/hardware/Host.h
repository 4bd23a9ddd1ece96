// The machine this process runs on, as named for people.
//
// Thread: any; a Host is an immutable value and every call reads the files afresh.
// Guarantees: localizedName() is the pretty host name from <root>/etc/machine-info
// (PRETTY_HOSTNAME, machine-info(5)) when that is set and non-empty, else the static host name,
// the first non-comment line of <root>/etc/hostname with surrounding white space removed
// (hostname(5)).
// Failure: std::nullopt when neither file gives a non-empty name; unreadable or malformed files
// count as absent and never throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelo::platform {

class Host {
public:
    // Files are looked up under root, which is "/" outside tests.
    [[nodiscard]] static Host currentHost(std::filesystem::path root = "/");

    std::optional<std::string> localizedName() const;

private:
    explicit Host(std::filesystem::path root);

    std::filesystem::path m_root;
};

} // namespace kelo::platform
