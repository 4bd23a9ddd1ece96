// Whole-file reads for the hardware layer; internal to kelo_platform_hardware.
//
// Thread: any; nothing is shared between calls.
// Guarantees: the file is read to its end with read(2), so files whose reported size is not their
// length (sysfs attributes) come back complete and byte-for-byte unchanged.
// Failure: anything that stops the file from being read (missing, no permission, a directory, an
// I/O error) gives std::nullopt; nothing is thrown except std::bad_alloc.
#pragma once

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kelo::platform {

inline std::optional<std::string> readFileContents(const std::filesystem::path& path)
{
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        return std::nullopt;

    std::string contents;
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer.data(), buffer.size());
        if (count > 0)
            contents.append(buffer.data(), static_cast<std::size_t>(count));
        else if (count == 0)
            return contents;
        else if (errno != EINTR)
            return std::nullopt;
    }
}

} // namespace kelo::platform
