// A view shown with GTK: the widget that stands for a platform View (View.h) in a window
// of the GTK display backend, and the view's backing (ViewBacking.h).
//
// Guarantees
// - Main thread only. `attach` gives a view and every view under it a ViewWidget; the
//   view owns it, and subviews added later get one too, as children of their superview's.
// - Geometry follows the views: when GTK allocates a view's widget, the view's frame takes
//   the allocated size (its subviews then resize by their autoresizing masks, View.h) and
//   each subview's widget is allocated exactly at its frame (flipped: a frame's origin is
//   its bottom-left corner, a widget's its top-left). A widget's natural size is its
//   view's frame size, so a window opens at its content view's size.
// - `setContent` puts one widget of the view's own under its subviews, always allocated
//   the view's full size; its minimum size is the view's minimum size.
// - A view with the window background colour (Color.h) draws GTK's standard window
//   background (style class "background"), which follows the theme, light or dark.
// - Destroying a ViewWidget unparents its content and its subviews' widgets first, and
//   itself from a superview's widget; a window showing it must give it up before.
#pragma once

#include "platform/app/View.h"
#include "platform/app/ViewBacking.h"

#include <gtkmm/widget.h>

namespace kelo::platform::gtk {

class ViewWidget final : public Gtk::Widget, public ViewBacking {
public:
    // The view's widget, made with those of its subviews when the view has none yet.
    static ViewWidget& attach(View&);
    // The view's widget, or null when it has none.
    static ViewWidget* of(const View&);
    ~ViewWidget() override;

    View& view() const { return m_view; }
    void setContent(Gtk::Widget*);

private:
    explicit ViewWidget(View&);

    void subviewAdded(View&) override;
    void frameChanged() override;
    void backgroundColorChanged() override;

    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation, int forSize, int& minimum, int& natural, int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

    View& m_view;
    Gtk::Widget* m_content = nullptr;
};

} // namespace kelo::platform::gtk
