// Views: rectangles in a window's content, nested in a tree, each placed in the
// coordinates of its superview (Geometry.h).
//
// Guarantees
// - Main thread only, like everything a window shows.
// - A superview owns its subviews; a subview knows its superview without owning it. A view
//   added to another view first leaves its former superview. When a view is destroyed, its
//   subviews that live on (held elsewhere) have no superview any more.
// - When a view's frame changes size, each subview is moved and resized by its autoresizing
//   mask before `setFrame` returns, and so on down the tree. Along each axis the change is
//   shared among the flexible parts (the two margins and the extent) in proportion to
//   their current lengths; when those are all zero, a flexible extent takes the whole
//   change, else the flexible margins share it equally. An extent never drops below zero.
//   So a subview with flexible margins and extents whose margins are zero keeps filling its
//   superview through every resize.
// - Without a display a view only keeps its geometry and background colour; a windowed
//   backend draws from them through the view's backing (ViewBacking.h), which it gives
//   the view when the view's window is presented. A subclass that shows content of its
//   own learns of its backing through `backingDidChange`.
#pragma once

#include "platform/app/Color.h"
#include "platform/app/Geometry.h"
#include "platform/app/ViewBacking.h"

#include <memory>
#include <optional>
#include <vector>

namespace kelo::platform {

class View {
public:
    enum Autoresizing : unsigned {
        NotSizable = 0,
        FlexibleLeftMargin = 1,
        FlexibleWidth = 2,
        FlexibleRightMargin = 4,
        FlexibleBottomMargin = 8,
        FlexibleHeight = 16,
        FlexibleTopMargin = 32,
    };
    using AutoresizingMask = unsigned; // Autoresizing flags, or-ed

    explicit View(Rect frame = {});
    virtual ~View();

    void addSubview(std::shared_ptr<View>);
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    View* superview() const { return m_superview; }

    Rect frame() const { return m_frame; }
    void setFrame(Rect);
    // The view's own coordinates: its frame's size at origin zero.
    Rect bounds() const { return {{}, m_frame.size}; }

    std::optional<Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(Color);

    AutoresizingMask autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(AutoresizingMask);

    ViewBacking* backing() const { return m_backing.get(); }
    void setBacking(std::unique_ptr<ViewBacking>);

    View(const View&) = delete;
    View& operator=(const View&) = delete;

protected:
    // Called after the view got a backing (or lost it).
    virtual void backingDidChange() {}

private:
    void resizeWithOldSuperviewSize(Size oldSuperviewSize);

    Rect m_frame;
    std::optional<Color> m_backgroundColor;
    AutoresizingMask m_autoresizingMask = NotSizable;
    View* m_superview = nullptr;
    // Declared before the subviews, so they and their backings go first.
    std::unique_ptr<ViewBacking> m_backing;
    std::vector<std::shared_ptr<View>> m_subviews;
};

} // namespace kelo::platform
