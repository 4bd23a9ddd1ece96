// A file only its owner may read, written whole: the content goes to a temporary file beside
// it, is flushed to disk and renamed over the old one, so a crash leaves the old file or the
// new, never a mix. The file gets mode 0600, and the folders made for it 0700 (a folder that
// exists already is left as it is). Blocking; any thread, one writer per file at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelo::platform {

// An error is a description of what failed, naming the file or folder.
[[nodiscard]] std::expected<void, std::string> writePrivateFile(const std::filesystem::path&, std::string_view content);

} // namespace kelo::platform
