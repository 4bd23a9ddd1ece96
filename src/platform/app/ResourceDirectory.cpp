/*
 * Derives the resource directory from the program's path, which `currentProgram` reads from the
 * kernel's link, so neither depends on the working directory or `argv[0]` when used together.
 */
#include "platform/app/ResourceDirectory.h"

#include <array>
#include <system_error>

namespace kelo::platform {

std::expected<std::filesystem::path, std::string> findResourceDirectory(const std::filesystem::path& program)
{
    const auto directory = program.parent_path();
    // For /opt/bin/app these are /opt/bin/resources and /opt/share/app/resources.
    const std::array candidates {
        directory / "resources",
        (directory / ".." / "share" / program.filename() / "resources").lexically_normal(),
    };
    for (const auto& candidate : candidates) {
        std::error_code error;
        // With an error code given, a path that cannot be examined counts as no directory instead
        // of throwing.
        if (std::filesystem::is_directory(candidate, error))
            return candidate;
    }
    return std::unexpected("no resource directory: neither " + candidates[0].string() + " nor " + candidates[1].string());
}

std::expected<std::filesystem::path, std::string> currentProgram()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("cannot find this program: /proc/self/exe: " + error.message());
    return program;
}

} // namespace kelo::platform
