// Colours of views. A colour here is a semantic colour of the desktop: the backend that
// draws a view resolves it against the current theme each time it draws, so a view painted
// with the window background colour follows the theme's light or dark appearance.
// Plain values; any thread.
#pragma once

#include <string_view>

namespace kelo::platform {

class Color {
public:
    // The standard background of window content.
    static constexpr Color windowBackgroundColor() { return Color("windowBackgroundColor"); }

    constexpr std::string_view name() const { return m_name; }
    friend constexpr bool operator==(const Color&, const Color&) = default;

private:
    explicit constexpr Color(std::string_view name)
        : m_name(name)
    {
    }

    std::string_view m_name;
};

} // namespace kelo::platform
