// A scratch directory tree for tests that read real files: created empty under the system's
// temporary directory (or another base), filled through write(), and removed with everything in it on destruction.
// Test-thread only. Failing to create it throws std::system_error.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

class TemporaryDirectory {
public:
    // Under `base`: the system's temporary directory unless another is given.
    explicit TemporaryDirectory(const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::string pattern = (base / "kelo-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        m_root = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return m_root; }

    // Writes contents to the file at relativePath, creating missing parent directories.
    std::filesystem::path write(const std::filesystem::path& relativePath, std::string_view contents) const
    {
        const auto file = m_root / relativePath;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write " + file.string());
        return file;
    }

    // The bytes of the file at a path relative to the directory (or absolute); "" when it
    // cannot be read.
    std::string read(const std::filesystem::path& path) const
    {
        std::ifstream in(m_root / path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

private:
    std::filesystem::path m_root;
};
