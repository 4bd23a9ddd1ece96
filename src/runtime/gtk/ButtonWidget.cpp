/*
 * Shows a button whose click sends the element's onPress number to the event sink, at once or
 * after a dialog has asked. `update` replaces the handler and the question with each rendering;
 * `pressed` decides between sending and asking, and `answered` sends with whatever handler is
 * current when the answer comes.
 */
#include "runtime/gtk/ElementStyle.h"
#include "runtime/gtk/ElementWidget.h"

#include <adwaita.h>
#include <gtkmm/button.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelo::runtime::gtk {
namespace {

// What a Button's `confirm` property asks before its onPress: a title, a text under it, and
// the words on the button that goes ahead.
struct Confirmation {
    std::string title;
    std::string body;
    std::string action;

    // Anything but a dictionary means no question, so `confirm: true` sends the press at once. A
    // field that is missing or not a string becomes empty text.
    static std::optional<Confirmation> of(const Element& element)
    {
        const auto* value = element.prop("confirm");
        if (!value || !std::holds_alternative<platform::ScriptDictionary>(value->value))
            return std::nullopt;
        const auto text = [&](const char* key) {
            const auto* field = value->find(key);
            const auto* string = field ? std::get_if<std::string>(&field->value) : nullptr;
            return string ? *string : std::string();
        };
        return Confirmation { text("title"), text("body"), text("action") };
    }
};

// The id of the response that goes ahead, which `answered` compares with; the words the user sees
// come from `action`.
constexpr const char* goAhead = "confirm";

class ButtonWidget final : public ElementWidget {
public:
    ButtonWidget(const Element& element, EventSink sink)
        : ElementWidget(element.type, std::move(sink))
    {
        m_button.signal_clicked().connect([this] { pressed(); });
        update(element);
    }

    ~ButtonWidget() override
    {
        // A dialog still open answers no one once the button is gone.
        if (m_dialog) {
            // Disconnected before the window is destroyed, so that no response given while it
            // closes reaches an object that is being torn down.
            g_signal_handlers_disconnect_by_data(m_dialog, this);
            gtk_window_destroy(GTK_WINDOW(m_dialog));
        }
    }

    Gtk::Widget& widget() override { return m_button; }

    void update(const Element& element) override
    {
        const auto title = element.textProp("title");
        // Compared as bytes, because Glib::ustring compares by the locale's collation.
        if (m_button.get_label().raw() != title)
            m_button.set_label(title);
        m_button.set_sensitive(!element.flagProp("disabled"));
        m_style.apply(m_button, element.textProp("style"));
        m_onPress = element.handlerProp("onPress");
        m_confirmation = Confirmation::of(element);
    }

private:
    void pressed()
    {
        // Without a handler there is nothing to confirm, so no dialog opens either.
        if (!m_onPress)
            return;
        if (!m_confirmation) {
            send(*m_onPress, {});
            return;
        }
        // A dialog over the window; the press goes to the bundle when the user goes ahead
        // (with the handler of the rendering shown then).
        auto* root = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(m_button.gobj())));
        auto* dialog = adw_message_dialog_new(root, m_confirmation->title.c_str(), m_confirmation->body.c_str());
        auto* message = ADW_MESSAGE_DIALOG(dialog);
        // Pairs of id and label, ended by the null pointer.
        adw_message_dialog_add_responses(message, "cancel", "_Cancel", goAhead, m_confirmation->action.c_str(), nullptr);
        // ElementStyle gives the button this class for the word `destructive`, so the dialog's
        // button warns as the pressed one does.
        adw_message_dialog_set_response_appearance(message, goAhead,
            m_button.has_css_class("destructive-action") ? ADW_RESPONSE_DESTRUCTIVE : ADW_RESPONSE_SUGGESTED);
        // Return answers with the default response, so a quick key press cannot go ahead by
        // accident.
        adw_message_dialog_set_default_response(message, "cancel");
        // Escape and closing the window give this response.
        adw_message_dialog_set_close_response(message, "cancel");
        g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer self) {
            static_cast<ButtonWidget*>(self)->answered(response);
        }), this);
        m_dialog = dialog;
        gtk_window_present(GTK_WINDOW(dialog));
    }

    void answered(const char* response)
    {
        // The dialog closes itself after a response, so the destructor must not find it here.
        m_dialog = nullptr;
        // A rendering may have dropped the handler or disabled the button while the dialog was
        // open; then even going ahead sends nothing.
        if (std::string_view(response) == goAhead && m_onPress && m_button.get_sensitive())
            send(*m_onPress, {});
    }

    Gtk::Button m_button;
    ElementStyle m_style;
    std::optional<int> m_onPress;
    std::optional<Confirmation> m_confirmation;
    // Set only while a question is open.
    GtkWidget* m_dialog = nullptr;
};

} // namespace

std::unique_ptr<ElementWidget> makeButtonWidget(const Element& element, EventSink sink)
{
    return std::make_unique<ButtonWidget>(element, std::move(sink));
}

} // namespace kelo::runtime::gtk
