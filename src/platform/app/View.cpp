/*
 * Keeps a tree of views and carries size changes down it. `setFrame` stores the new frame and has
 * each subview work out its own frame with `resized`, once per axis; that ends in the subview's
 * `setFrame`, which continues the descent. A backing, when there is one, is told of changes after
 * the view's own state is updated.
 */
#include "platform/app/View.h"

#include <algorithm>
#include <utility>

namespace kelo::platform {
namespace {

// A view along one axis of its superview: the margin before it, its extent, the margin after it.
struct Span {
    double start;
    double extent;
};

struct AxisFlexibility {
    bool startMargin;
    bool extent;
    bool endMargin;
};

// With all three parts flexible, a span of start 10 and extent 80 in a length of 100 that grows to
// 200 gets shares of 10 and 80, giving start 20 and extent 160; the end margin grows from 10 to 20
// by itself.
Span resized(Span span, double oldLength, double newLength, AxisFlexibility flexible)
{
    const double change = newLength - oldLength;
    const int flexibleParts = flexible.startMargin + flexible.extent + flexible.endMargin;
    if (change == 0 || flexibleParts == 0)
        return span;

    // A view reaching past its superview's edge has a negative margin; counting it as zero keeps
    // the shares from turning negative.
    const double startMargin = flexible.startMargin ? std::max(span.start, 0.0) : 0;
    const double extent = flexible.extent ? span.extent : 0;
    const double endMargin = flexible.endMargin ? std::max(oldLength - span.start - span.extent, 0.0) : 0;
    const double flexibleLength = startMargin + extent + endMargin;

    double startShare = 0;
    double extentShare = 0;
    if (flexibleLength > 0) {
        startShare = change * startMargin / flexibleLength;
        if (flexible.extent) // the extent takes the rest, so zero margins get exactly nothing
            extentShare = change - startShare - change * endMargin / flexibleLength;
    } else if (flexible.extent) {
        extentShare = change;
    } else if (flexible.startMargin) {
        // Just margins are flexible here. With both, the start moves by half the change and the
        // end margin keeps the other half; with the end margin alone, nothing moves.
        startShare = change / (flexible.endMargin ? 2 : 1);
    }
    return {span.start + startShare, std::max(span.extent + extentShare, 0.0)};
}

} // namespace

View::View(Rect frame)
    : m_frame(frame)
{
}

View::~View()
{
    // Subviews may be held elsewhere and outlive this view, so their plain pointer to it is
    // cleared while the list still exists.
    for (auto& subview : m_subviews)
        subview->m_superview = nullptr;
}

void View::addSubview(std::shared_ptr<View> subview)
{
    if (!subview)
        return;
    // The by-value `subview` keeps the view alive while its former owner lets go. Adding a view
    // again to the same superview moves it to the end of the list.
    if (View* former = std::exchange(subview->m_superview, this))
        std::erase(former->m_subviews, subview);
    m_subviews.push_back(std::move(subview));
    if (m_backing)
        m_backing->subviewAdded(*m_subviews.back());
}

void View::setFrame(Rect frame)
{
    // The new frame must be stored first, because the subviews read it as their superview's new
    // size. A mere move leaves them alone, as their frames are relative to this view.
    const Rect oldFrame = std::exchange(m_frame, frame);
    if (frame.size != oldFrame.size) {
        for (auto& subview : m_subviews)
            subview->resizeWithOldSuperviewSize(oldFrame.size);
    }
    if (m_backing && frame != oldFrame)
        m_backing->frameChanged();
}

void View::setBackgroundColor(Color color)
{
    m_backgroundColor = color;
    if (m_backing)
        m_backing->backgroundColorChanged();
}

void View::setBacking(std::unique_ptr<ViewBacking> backing)
{
    // Stored before the hook runs, so an override of `backingDidChange` sees the new backing, or
    // null when it was taken away.
    m_backing = std::move(backing);
    backingDidChange();
}

void View::setAutoresizingMask(AutoresizingMask mask)
{
    m_autoresizingMask = mask;
}

void View::resizeWithOldSuperviewSize(Size oldSuperviewSize)
{
    // Needs a superview; `setFrame` calls this on its own subviews, whose pointer `addSubview` has
    // set.
    const Size newSuperviewSize = m_superview->m_frame.size;
    const auto mask = m_autoresizingMask;
    const Span x = resized({m_frame.origin.x, m_frame.size.width}, oldSuperviewSize.width, newSuperviewSize.width,
        {bool(mask & FlexibleLeftMargin), bool(mask & FlexibleWidth), bool(mask & FlexibleRightMargin)});
    const Span y = resized({m_frame.origin.y, m_frame.size.height}, oldSuperviewSize.height, newSuperviewSize.height,
        {bool(mask & FlexibleBottomMargin), bool(mask & FlexibleHeight), bool(mask & FlexibleTopMargin)});
    setFrame({{x.start, y.start}, {x.extent, y.extent}});
}

} // namespace kelo::platform
