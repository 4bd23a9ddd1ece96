// Points, sizes and rectangles of views and windows, in pixels. The origin of a rectangle
// is its bottom-left corner and y grows upwards, so a view's "bottom" margin is the one at
// its lower y. Plain values; any thread.
#pragma once

namespace kelo::platform {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace kelo::platform
