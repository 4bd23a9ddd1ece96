// What a windowed display backend keeps for a view in order to show it (with GTK: the
// view's widget, gtk/ViewWidget.h). Headless, views have none.
//
// Guarantees
// - Main thread only. A view owns its backing and destroys it with itself; the backend
//   gives a backing to every view of a window it presents, and to every view added to
//   one of them later.
// - The view tells its backing, after the fact, of each change the backing shows: a
//   subview added, its frame changed, its background colour set.
#pragma once

namespace kelo::platform {

class View;

class ViewBacking {
public:
    virtual ~ViewBacking() = default;
    virtual void subviewAdded(View&) = 0;
    virtual void frameChanged() = 0;
    virtual void backgroundColorChanged() = 0;
};

} // namespace kelo::platform
