// A second client of the test's X display, seeing windows the way a user's desktop does:
// their pixels as the X server holds them, their size and whether they are mapped, and
// the close request a window manager sends when the user closes a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using _XDisplay = struct _XDisplay;

namespace kelo::test {

using XWindowId = unsigned long;

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row

    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    // How many different colours the rectangle holds.
    std::size_t colours(int x, int y, int width, int height) const;
    void savePng(const std::filesystem::path&) const;
};

class X11Client {
public:
    X11Client(); // opens $DISPLAY; fails the test when it cannot
    ~X11Client();

    Screenshot capture(XWindowId) const;
    struct Geometry {
        int width = 0;
        int height = 0;
        bool mapped = false;
    };
    Geometry geometry(XWindowId) const;
    // WM_CLASS: the instance name and the class name, empty when unset.
    std::pair<std::string, std::string> windowClass(XWindowId) const;
    // Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
    void requestClose(XWindowId) const;
    // The top-level window of the process `pid` (_NET_WM_PID) that is mapped, if any.
    std::optional<XWindowId> mappedWindowOf(int pid) const;

    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

private:
    _XDisplay* m_display;
};

} // namespace kelo::test
