// The element tree (Element.h) shown with GTK widgets: one ElementWidget per element.
//
//   View       Gtk::Box, vertical, or horizontal with direction "row"; an element of a
//              type this file does not know is shown as a vertical View of its children
//   Text       Gtk::Label (wrapping): text, style (ElementStyle.h)
//   TextInput  Gtk::Entry: value, placeholder, secure (hidden characters), readOnly,
//              accessibleLabel (its name for screen readers), onChangeText, onSubmit (Return)
//   Button     Gtk::Button: title, disabled, style, onPress, and confirm { title, body,
//              action }: a dialog over the window asks first, and onPress is sent only
//              when the user chooses `action` (Cancel, Escape or closing it sends nothing)
//   Banner     a message that asks for attention: text; nothing is shown while it is empty
//
// Guarantees
// - Main thread only. The widgets are built from plain element data; an event handler
//   property is a handler number, and an event (a click, an edit of the text) calls the
//   event sink with that number and the event's arguments ([] for onPress and onSubmit,
//   [text] for onChangeText), on the main thread, at once.
// - `update` shows a new rendering of the element in place: children whose element at the
//   same position has the same type are updated, the others are replaced, removed or
//   added. A widget updated in place keeps its focus and state; an entry's text is set only
//   when the bundle changed the value itself (TextInputWidget.cpp), so typing is never
//   interrupted by the renderings its own edits cause.
#pragma once

#include "platform/script/ScriptValue.h"
#include "runtime/Element.h"
#include "runtime/RootViewRenderer.h"

#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <string>

namespace kelo::runtime::gtk {

using runtime::EventSink;

class ElementWidget {
public:
    [[nodiscard]] static std::unique_ptr<ElementWidget> make(const Element&, EventSink);
    virtual ~ElementWidget() = default;

    const std::string& type() const { return m_type; }
    virtual Gtk::Widget& widget() = 0;
    // Shows `element`, whose type is this widget's type.
    virtual void update(const Element&) = 0;

    ElementWidget(const ElementWidget&) = delete;
    ElementWidget& operator=(const ElementWidget&) = delete;

protected:
    ElementWidget(std::string type, EventSink sink)
        : m_type(std::move(type))
        , m_sink(std::move(sink))
    {
    }
    void send(int handler, platform::ScriptArray arguments) const { m_sink(handler, std::move(arguments)); }
    const EventSink& sink() const { return m_sink; }

private:
    std::string m_type;
    EventSink m_sink;
};

[[nodiscard]] std::unique_ptr<ElementWidget> makeTextInputWidget(const Element&, EventSink);
[[nodiscard]] std::unique_ptr<ElementWidget> makeButtonWidget(const Element&, EventSink);

} // namespace kelo::runtime::gtk
