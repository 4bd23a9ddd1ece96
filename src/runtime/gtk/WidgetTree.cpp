/*
 * Keeps one root widget in the scrolled area, updated in place while renderings keep its element
 * type and replaced when the type changes.
 */
#include "runtime/gtk/WidgetTree.h"

namespace kelo::runtime::gtk {

constexpr int margin = 16;

WidgetTree::WidgetTree(EventSink sink)
    : m_sink(std::move(sink))
{
    m_scrolled.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
}

WidgetTree::~WidgetTree()
{
    // m_root is destroyed before m_scrolled, so its widget is taken out first.
    if (m_root)
        m_scrolled.unset_child();
}

void WidgetTree::show(const Element& tree)
{
    if (m_root && m_root->type() == tree.type) {
        m_root->update(tree);
        return;
    }
    if (m_root)
        m_scrolled.unset_child();
    m_root = ElementWidget::make(tree, m_sink);
    Gtk::Widget& widget = m_root->widget();
    widget.set_margin(margin);
    m_scrolled.set_child(widget);
}

} // namespace kelo::runtime::gtk
