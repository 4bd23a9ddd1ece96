// Trimming white space and line breaks, as people see them in Unicode text.
#pragma once

#include <string_view>

namespace kelo::device {

// `text` without the Unicode white-space and newline characters at either end (space,
// tab, line and paragraph breaks, no-break and other spaces); characters inside stay.
// Bytes that are not valid UTF-8 are kept as they are.
std::string_view trimWhiteSpaceAndNewlines(std::string_view text);

} // namespace kelo::device
