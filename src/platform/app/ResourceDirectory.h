// Where the application's resources (the main interface file and what the application
// itself reads) are, found from the program's own location:
//   <program's directory>/resources                      beside the program, as in the build tree
//   <program's directory>/../share/<program name>/resources   as installed (bin/ and share/ side by side)
// the first that is a directory.
//
// Any thread; reads the file system each call.
// Failure: neither is a directory: an error text that names both places.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelo::platform {

[[nodiscard]] std::expected<std::filesystem::path, std::string> findResourceDirectory(const std::filesystem::path& program);

// The program this process runs (/proc/self/exe), or an error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> currentProgram();

} // namespace kelo::platform
