/*
 * Builds the widget for an element by its type name and keeps it in step with later renderings. A
 * box makes its children through the same `make`, so one call on the root builds the whole tree,
 * and one `update` on it walks down again, reusing the widgets whose type still matches. The event
 * sink is handed down to every child on the way.
 */
#include "runtime/gtk/ElementWidget.h"
#include "runtime/gtk/ElementStyle.h"

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

#include <optional>
#include <vector>

namespace kelo::runtime::gtk {
namespace {

constexpr int spacing = 8;

class BoxWidget final : public ElementWidget {
public:
    BoxWidget(const Element& element, EventSink sink)
        : ElementWidget(element.type, std::move(sink))
    {
        m_box.set_spacing(spacing);
        update(element);
    }
    // The children are destroyed before `m_box`, so each is taken out of it while both still
    // exist.
    ~BoxWidget() override
    {
        for (auto& child : m_children)
            m_box.remove(child->widget());
    }

    Gtk::Widget& widget() override { return m_box; }

    void update(const Element& element) override
    {
        // Any other value, or none, gives a column.
        m_box.set_orientation(element.textProp("direction") == "row" ? Gtk::Orientation::HORIZONTAL : Gtk::Orientation::VERTICAL);
        const auto& children = element.children;
        // Old [Text, Button] and new [Text, Banner, Text]: the first is updated, the Button gives
        // way to a Banner, and the last Text is added at the end.
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Children are matched by position alone. A Banner put in front of [Text, Button]
            // therefore makes all three anew, and the old widgets' focus and state are lost.
            if (i < m_children.size() && m_children[i]->type() == children[i].type) {
                m_children[i]->update(children[i]);
                continue;
            }
            auto fresh = make(children[i], sink());
            // The loop runs upwards, so the child at i - 1 already belongs to the new rendering
            // and is in the box. The fresh widget goes right after it, ahead of the one it
            // replaces.
            if (i > 0)
                m_box.insert_child_after(fresh->widget(), m_children[i - 1]->widget());
            else
                m_box.prepend(fresh->widget());
            if (i < m_children.size()) {
                // Out of the box first, because the assignment below destroys the old child.
                m_box.remove(m_children[i]->widget());
                m_children[i] = std::move(fresh);
            } else {
                m_children.push_back(std::move(fresh));
            }
        }
        // Positions beyond the new list go from the back, which leaves the updated ones where they
        // are.
        while (m_children.size() > children.size()) {
            m_box.remove(m_children.back()->widget());
            m_children.pop_back();
        }
    }

private:
    Gtk::Box m_box;
    std::vector<std::unique_ptr<ElementWidget>> m_children;
};

class TextWidget final : public ElementWidget {
public:
    TextWidget(const Element& element, EventSink sink)
        : ElementWidget(element.type, std::move(sink))
    {
        m_label.set_wrap(true);
        // A label centres its text unless told otherwise; 0 puts it at the start.
        m_label.set_xalign(0);
        update(element);
    }

    Gtk::Widget& widget() override { return m_label; }

    void update(const Element& element) override
    {
        const auto text = element.textProp("text");
        if (m_label.get_text().raw() != text)
            m_label.set_text(text);
        m_style.apply(m_label, element.textProp("style"));
    }

private:
    Gtk::Label m_label;
    ElementStyle m_style;
};

// A message that asks for attention, across the screen: hidden while its text is empty.
class BannerWidget final : public ElementWidget {
public:
    BannerWidget(const Element& element, EventSink sink)
        : ElementWidget(element.type, std::move(sink))
        , m_box(Gtk::Orientation::HORIZONTAL, 12)
    {
        useBannerStyle();
        m_box.add_css_class("banner");
        m_icon.set_from_icon_name("dialog-warning-symbolic");
        // Keeps the icon beside the first line when the text wraps over several.
        m_icon.set_valign(Gtk::Align::START);
        m_label.set_wrap(true);
        m_label.set_xalign(0);
        // The label takes all the width the icon leaves.
        m_label.set_hexpand(true);
        m_box.append(m_icon);
        m_box.append(m_label);
        update(element);
    }

    Gtk::Widget& widget() override { return m_box; }

    void update(const Element& element) override
    {
        const auto text = element.textProp("text");
        if (m_label.get_text().raw() != text)
            m_label.set_text(text);
        // Hides the whole box, since an empty label alone would leave the icon and the coloured
        // background showing.
        m_box.set_visible(!text.empty());
    }

private:
    // The banner's look, once per process, from the theme's own colours.
    static void useBannerStyle()
    {
        // A local static is initialised once, here when the first banner is made. The display must
        // be open by then, as the style is added to the default one.
        static const bool loaded = [] {
            auto style = Gtk::CssProvider::create();
            style->load_from_data(".banner { padding: 9px 12px; border-radius: 9px;"
                                  " background-color: alpha(@error_color, 0.15); }");
            Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), style,
                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            return true;
        }();
        (void)loaded;
    }

    Gtk::Box m_box;
    Gtk::Image m_icon;
    Gtk::Label m_label;
};

} // namespace

std::unique_ptr<ElementWidget> ElementWidget::make(const Element& element, EventSink sink)
{
    if (element.type == "Text")
        return std::make_unique<TextWidget>(element, std::move(sink));
    if (element.type == "TextInput")
        return makeTextInputWidget(element, std::move(sink));
    if (element.type == "Button")
        return makeButtonWidget(element, std::move(sink));
    if (element.type == "Banner")
        return std::make_unique<BannerWidget>(element, std::move(sink));
    // View and unknown types both end here. The widget keeps the element's own type name, so an
    // unknown type still matches itself in the next rendering and is updated in place.
    return std::make_unique<BoxWidget>(element, std::move(sink));
}

} // namespace kelo::runtime::gtk
