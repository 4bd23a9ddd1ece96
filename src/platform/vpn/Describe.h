// Texts of the VPN layer's error descriptions, put together from their parts (anything a
// stream can write). A plain function; any thread; it does not fail.
#pragma once

#include <sstream>
#include <string>

namespace kelo::platform {

template<typename... Parts>
std::string describe(const Parts&... parts)
{
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

} // namespace kelo::platform
