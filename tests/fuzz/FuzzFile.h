// A file the fuzzers write their input to, for code that reads files: one per process, in a
// scratch folder of its own under /dev/shm (memory, so that writing it costs little) or the
// system's temporary directory, removed when the process ends normally.
#pragma once

#include "support/TemporaryDirectory.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kelo::fuzz {

class FuzzFile {
public:
    explicit FuzzFile(std::string name)
        : m_folder(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path())
        , m_name(std::move(name))
        , m_path(m_folder.path() / m_name)
    {
    }

    const std::filesystem::path& folder() const { return m_folder.path(); }
    const std::filesystem::path& path() const { return m_path; }

    // Replaces the file's content with the bytes.
    void write(std::span<const std::uint8_t> bytes) const
    {
        m_folder.write(m_name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

private:
    TemporaryDirectory m_folder;
    std::string m_name;
    std::filesystem::path m_path;
};

} // namespace kelo::fuzz
