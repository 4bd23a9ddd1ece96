// The GTK content of a root view (RootView.h): the element tree as widgets
// (ElementWidget.h), in a scrolled area that takes whatever size the root view has, so the
// interface stays whole when the window is smaller than it and the root view fills the
// window at every size. Main thread only.
#pragma once

#include "runtime/Element.h"
#include "runtime/gtk/ElementWidget.h"

#include <gtkmm/scrolledwindow.h>

#include <memory>

namespace kelo::runtime::gtk {

class WidgetTree {
public:
    explicit WidgetTree(EventSink);
    ~WidgetTree();

    Gtk::Widget& widget() { return m_scrolled; }
    // Shows a new rendering, updating the widgets of the last one in place (ElementWidget.h).
    void show(const Element&);

    WidgetTree(const WidgetTree&) = delete;
    WidgetTree& operator=(const WidgetTree&) = delete;

private:
    EventSink m_sink;
    Gtk::ScrolledWindow m_scrolled;
    std::unique_ptr<ElementWidget> m_root;
};

} // namespace kelo::runtime::gtk
