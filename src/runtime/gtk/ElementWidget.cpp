#include "runtime/gtk/ElementWidget.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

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
    ~BoxWidget() override
    {
        for (auto& child : m_children)
            m_box.remove(child->widget());
    }

    Gtk::Widget& widget() override { return m_box; }

    void update(const Element& element) override
    {
        m_box.set_orientation(element.textProp("direction") == "row" ? Gtk::Orientation::HORIZONTAL : Gtk::Orientation::VERTICAL);
        const auto& children = element.children;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (i < m_children.size() && m_children[i]->type() == children[i].type) {
                m_children[i]->update(children[i]);
                continue;
            }
            auto fresh = make(children[i], sink());
            if (i > 0)
                m_box.insert_child_after(fresh->widget(), m_children[i - 1]->widget());
            else
                m_box.prepend(fresh->widget());
            if (i < m_children.size()) {
                m_box.remove(m_children[i]->widget());
                m_children[i] = std::move(fresh);
            } else {
                m_children.push_back(std::move(fresh));
            }
        }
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
        m_label.set_xalign(0);
        update(element);
    }

    Gtk::Widget& widget() override { return m_label; }

    void update(const Element& element) override
    {
        const auto text = element.textProp("text");
        if (m_label.get_text().raw() != text)
            m_label.set_text(text);
    }

private:
    Gtk::Label m_label;
};

class ButtonWidget final : public ElementWidget {
public:
    ButtonWidget(const Element& element, EventSink sink)
        : ElementWidget(element.type, std::move(sink))
    {
        m_button.signal_clicked().connect([this] {
            if (m_onPress)
                send(*m_onPress, {});
        });
        update(element);
    }

    Gtk::Widget& widget() override { return m_button; }

    void update(const Element& element) override
    {
        const auto title = element.textProp("title");
        if (m_button.get_label().raw() != title)
            m_button.set_label(title);
        m_button.set_sensitive(!element.flagProp("disabled"));
        m_onPress = element.handlerProp("onPress");
    }

private:
    Gtk::Button m_button;
    std::optional<int> m_onPress;
};

} // namespace

std::unique_ptr<ElementWidget> ElementWidget::make(const Element& element, EventSink sink)
{
    if (element.type == "Text")
        return std::make_unique<TextWidget>(element, std::move(sink));
    if (element.type == "TextInput")
        return makeTextInputWidget(element, std::move(sink));
    if (element.type == "Button")
        return std::make_unique<ButtonWidget>(element, std::move(sink));
    return std::make_unique<BoxWidget>(element, std::move(sink));
}

} // namespace kelo::runtime::gtk
