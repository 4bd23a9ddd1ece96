/*
 * Mirrors a tree of views as a tree of GTK widgets. Attaching makes a widget for a view, hands its
 * ownership to that view and parents the subviews' widgets beneath it. Sizes travel both ways: a
 * changed frame asks GTK for a new layout, and GTK's allocation is written back into the view
 * before its subviews are placed. A counter shared by the widgets keeps the second from setting
 * off the first again.
 */
#include "platform/app/gtk/ViewWidget.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kelo::platform::gtk {
namespace {

// Set while GTK allocates view widgets: the frames that change then are being followed
// already, and asking for another allocation would only repeat it.
int allocating = 0;

int position(double coordinate)
{
    // Rounds to the nearest pixel, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return int(std::lround(coordinate));
}

int pixels(double length)
{
    return std::max(0, position(length));
}

} // namespace

ViewWidget& ViewWidget::attach(View& view)
{
    if (auto* existing = of(view))
        return *existing;
    auto* widget = new ViewWidget(view);
    view.setBacking(std::unique_ptr<ViewBacking>(widget));
    for (const auto& subview : view.subviews())
        attach(*subview).set_parent(*widget);
    return *widget;
}

ViewWidget* ViewWidget::of(const View& view)
{
    return dynamic_cast<ViewWidget*>(view.backing());
}

ViewWidget::ViewWidget(View& view)
    : Glib::ObjectBase("KeloViewWidget")
    , m_view(view)
{
    set_overflow(Gtk::Overflow::HIDDEN);
    backgroundColorChanged();
}

ViewWidget::~ViewWidget()
{
    // The view's subviews may be gone already: their widgets are unparented as children.
    m_content = nullptr;
    while (auto* child = get_first_child())
        child->unparent();
    if (dynamic_cast<ViewWidget*>(get_parent()))
        unparent();
}

void ViewWidget::setContent(Gtk::Widget* content)
{
    if (m_content == content)
        return;
    if (m_content)
        m_content->unparent();
    m_content = content;
    if (m_content)
        m_content->insert_at_start(*this); // under the subviews
    queue_resize();
}

void ViewWidget::subviewAdded(View& subview)
{
    auto& widget = attach(subview);
    // `attach` may return a widget made earlier that still has a parent, and GTK takes a new
    // parent only for a widget without one.
    if (widget.get_parent())
        widget.unparent();
    widget.set_parent(*this);
    queue_allocate();
}

void ViewWidget::frameChanged()
{
    if (!allocating)
        queue_resize();
}

void ViewWidget::backgroundColorChanged()
{
    if (m_view.backgroundColor() == Color::windowBackgroundColor())
        add_css_class("background");
    else
        remove_css_class("background");
}

Gtk::SizeRequestMode ViewWidget::get_request_mode_vfunc() const
{
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ViewWidget::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline, int& naturalBaseline) const
{
    minimum = 0;
    if (m_content) {
        int contentNatural = 0, ignored = 0;
        m_content->measure(orientation, -1, minimum, contentNatural, ignored, ignored);
    }
    const Size size = m_view.frame().size;
    // GTK needs a natural size no smaller than the minimum: content at least 50 wide in a frame 30
    // wide gives 50 for both.
    natural = std::max(minimum, pixels(orientation == Gtk::Orientation::HORIZONTAL ? size.width : size.height));
    minimumBaseline = naturalBaseline = -1;
}

void ViewWidget::size_allocate_vfunc(int width, int height, int)
{
    ++allocating;
    // Comes before the loop below, which must read the subviews' frames as they are after this
    // resize.
    m_view.setFrame({m_view.frame().origin, {double(width), double(height)}});
    if (m_content)
        m_content->size_allocate(Gtk::Allocation(0, 0, width, height), -1);
    for (const auto& subview : m_view.subviews()) {
        auto* widget = of(*subview);
        if (!widget)
            continue;
        const Rect frame = subview->frame();
        int minimumWidth = 0, minimumHeight = 0, ignored = 0;
        // GTK warns when a widget gets less than its minimum, so a smaller frame is enlarged for
        // the widget alone; the view's frame stays as it is.
        widget->measure(Gtk::Orientation::HORIZONTAL, -1, minimumWidth, ignored, ignored, ignored);
        widget->measure(Gtk::Orientation::VERTICAL, -1, minimumHeight, ignored, ignored, ignored);
        // Flips the vertical axis: in a height of 100, a frame at y 10 that is 30 high gets top
        // 100 - 10 - 30 = 60.
        const int top = position(height - frame.origin.y - frame.size.height);
        widget->size_allocate(Gtk::Allocation(position(frame.origin.x), top, std::max(minimumWidth, pixels(frame.size.width)),
                                  std::max(minimumHeight, pixels(frame.size.height))),
            -1);
    }
    --allocating;
}

} // namespace kelo::platform::gtk
