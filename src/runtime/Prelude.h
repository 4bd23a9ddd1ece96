// The script that sets up every bundle's global scope (Prelude.js, built into the program).
#pragma once

#include <string_view>

namespace kelo::runtime {

extern const std::string_view preludeSource;

} // namespace kelo::runtime
