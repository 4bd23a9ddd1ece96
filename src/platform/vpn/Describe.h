// Texts of the VPN layer's error descriptions, put together from their parts.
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
