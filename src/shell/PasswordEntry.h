// The password for `kelo connect`: typed at the terminal without echo, or read from standard
// input when that is not a terminal (a password manager or a file piped in), so that it never
// appears among the process's arguments.
#pragma once

#include <optional>
#include <string>

namespace kelo::shell {

// On a terminal: writes `prompt` to standard error, reads one line with echo off (echo comes
// back also when the user interrupts with Ctrl-C) and answers it; none at end of input.
// Otherwise: the first line of standard input without its line end; none when standard input
// is empty.
std::optional<std::string> readPassword(const std::string& prompt);

} // namespace kelo::shell
