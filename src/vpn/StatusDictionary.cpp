#include "vpn/StatusDictionary.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace kelo::vpn {

std::int64_t vpnStateOfStatus(std::int64_t platformStatus)
{
    // invalid, disconnected, connecting, connected, reasserting, disconnecting
    static constexpr std::array<std::int64_t, 6> states { 0, 0, 1, 2, 1, 1 };
    if (platformStatus < 0 || platformStatus >= std::int64_t(states.size()))
        return 0;
    return states[std::size_t(platformStatus)];
}

std::int64_t timestampOfConnectedDate(std::optional<double> secondsSince1970)
{
    const double milliseconds = secondsSince1970 ? *secondsSince1970 * 1000.0 : -1.0;
    // The whole number goes by way of its decimal text "<digits>.0", cut of its last two
    // characters; what does not parse as a 64-bit integer (too large, not a number) is -1.
    const double whole = std::floor(milliseconds);
    std::string text(std::size_t(std::snprintf(nullptr, 0, "%.1f", whole)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.1f", whole);
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    std::int64_t timestamp = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), timestamp);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return -1;
    return timestamp;
}

platform::ScriptDictionary statusDictionary(std::int64_t state, std::int64_t timestamp)
{
    return { { "state", state }, { "timestamp", timestamp } };
}

platform::ScriptDictionary defaultStatusDictionary()
{
    return statusDictionary(0, -1);
}

} // namespace kelo::vpn
