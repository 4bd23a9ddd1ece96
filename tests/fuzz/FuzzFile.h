// A file the fuzzers write their input to, for code that reads files: one per process, in a
// folder of its own under /dev/shm (memory, so that writing it costs little) or $TMPDIR,
// removed when the process ends normally.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

namespace kelo::fuzz {

class FuzzFile {
public:
    explicit FuzzFile(const std::string& name)
    {
        std::string base = "/dev/shm";
        if (!std::filesystem::is_directory(base)) {
            const char* temporary = std::getenv("TMPDIR");
            base = temporary && *temporary ? temporary : "/tmp";
        }
        std::string pattern = base + "/kelo-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("kelo fuzz: mkdtemp");
            std::abort();
        }
        m_folder = pattern;
        m_path = m_folder / name;
    }

    ~FuzzFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    const std::filesystem::path& path() const { return m_path; }

    // Replaces the file's content with the bytes.
    void write(std::span<const std::uint8_t> bytes) const
    {
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        if (!file || (bytes.size() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) || std::fclose(file) != 0) {
            std::perror("kelo fuzz: writing the input file");
            std::abort();
        }
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
};

} // namespace kelo::fuzz
