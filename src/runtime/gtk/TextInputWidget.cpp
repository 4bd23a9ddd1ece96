#include "runtime/gtk/ElementWidget.h"

#include <gtk/gtk.h>
#include <gtkmm/entry.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

namespace kelo::runtime::gtk {
namespace {

// An entry whose text the bundle controls through `value` while the user types into it.
//
// Each edit is sent to the bundle (onChangeText) at once, and the bundle answers with a
// rendering that carries the new value, later, from its own thread; meanwhile the user
// may have typed on, and renderings for other reasons may come with the value as it was.
// So a rendering changes the entry's text only when its value is the bundle's own: not a
// text this entry sent and is still waiting to see again (an echo: the entry is ahead of
// it), and not the value of the previous rendering while edits are in flight (the bundle
// has not seen them yet). Otherwise the text is left as the user has it, with its cursor.
class TextInputWidget final : public ElementWidget {
public:
    static constexpr gunichar blackCircle = 0x25CF;

    TextInputWidget(const Element& element, EventSink sink)
        : ElementWidget(element.type, std::move(sink))
    {
        m_entry.set_hexpand(true);
        // GTK would otherwise pick the character that hides a secure entry's text by laying
        // out candidates in the widget's font, a few milliseconds per entry at start-up; this
        // is the one it picks where the font has it.
        m_entry.set_invisible_char(blackCircle);
        m_entry.signal_changed().connect([this] { textEdited(); });
        m_entry.signal_activate().connect([this] {
            if (m_onSubmit)
                send(*m_onSubmit, {});
        });
        update(element);
    }

    Gtk::Widget& widget() override { return m_entry; }

    void update(const Element& element) override
    {
        m_onChangeText = element.handlerProp("onChangeText");
        m_onSubmit = element.handlerProp("onSubmit");
        m_entry.set_visibility(!element.flagProp("secure"));
        m_entry.set_editable(!element.flagProp("readOnly"));
        const auto label = element.textProp("accessibleLabel");
        if (label != m_accessibleLabel) {
            m_accessibleLabel = label;
            gtk_accessible_update_property(GTK_ACCESSIBLE(m_entry.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
        }
        const auto placeholder = element.textProp("placeholder");
        if (m_entry.get_placeholder_text().raw() != placeholder)
            m_entry.set_placeholder_text(placeholder);
        if (element.prop("value"))
            follow(element.textProp("value"));
    }

private:
    void follow(const std::string& value)
    {
        const auto echo = std::find(m_sent.begin(), m_sent.end(), value);
        const bool bundleBehind = echo == m_sent.end() && !m_sent.empty() && value == m_lastValue;
        if (echo != m_sent.end())
            m_sent.erase(m_sent.begin(), echo + 1);
        else if (!bundleBehind && m_entry.get_text().raw() != value)
            setText(value);
        m_lastValue = value;
    }

    void setText(const std::string& text)
    {
        m_sent.clear();
        m_settingText = true;
        m_entry.set_text(text);
        m_entry.set_position(-1);
        m_settingText = false;
    }

    void textEdited()
    {
        if (m_settingText)
            return;
        std::string text = m_entry.get_text();
        if (!m_onChangeText)
            return;
        m_sent.push_back(text);
        send(*m_onChangeText, {platform::ScriptValue(std::move(text))});
    }

    Gtk::Entry m_entry;
    std::optional<int> m_onChangeText;
    std::optional<int> m_onSubmit;
    std::string m_accessibleLabel;
    std::deque<std::string> m_sent; // texts sent to the bundle, oldest first, not yet seen in a rendering
    std::optional<std::string> m_lastValue;
    bool m_settingText = false;
};

} // namespace

std::unique_ptr<ElementWidget> makeTextInputWidget(const Element& element, EventSink sink)
{
    return std::make_unique<TextInputWidget>(element, std::move(sink));
}

} // namespace kelo::runtime::gtk
