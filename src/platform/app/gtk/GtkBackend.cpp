#include "platform/app/Application.h"
#include "platform/app/gtk/GtkBackend.h"
#include "platform/app/gtk/ViewWidget.h"

#include <adwaita.h>
#define G_SETTINGS_ENABLE_BACKEND // for g_settings_backend_get_default alone
#include <gio/gsettingsbackend.h>
#include <giomm/dbusconnection.h>
#include <giomm/menu.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/menubutton.h>

#include <string_view>

namespace kelo::platform {
namespace {

constexpr const char* applicationId = "org.kelo.Kelo";

// The application on a GTK display. The GtkApplication is registered but never run: GTK's
// events are served by the main run loop, which runs GLib's default main context.
class GtkBackend final : public DisplayBackend {
public:
    explicit GtkBackend(Glib::RefPtr<Gtk::Application> application)
        : m_application(std::move(application))
    {
        // Another process of the application asks this one to come forward.
        m_application->signal_activate().connect([this] {
            if (!m_window)
                return;
            // gtkmm takes a hidden window out of its application (and with it the
            // application's shortcuts): a window shown again rejoins it.
            if (!m_window->get_application())
                m_application->add_window(*m_window);
            m_window->present();
        });
        m_application->add_action("about", [this] { showAbout(); });
        m_application->add_action("quit", [] { Application::shared().terminate(); });
        m_application->set_accels_for_action("app.quit", {"<Control>q"});
    }

    bool isHeadless() const override { return false; }
    bool activatedRunningInstance() const override { return m_application->is_remote(); }

    void present(Window& window, const std::vector<MenuItem>& menu) override
    {
        m_window = std::make_unique<Gtk::ApplicationWindow>(m_application);
        m_window->set_title(window.title());
        m_window->set_icon_name(applicationId); // installed in the hicolor theme
        gtk_window_set_titlebar(GTK_WINDOW(m_window->gobj()), headerBar(window.title(), menu));
        m_window->set_child(gtk::ViewWidget::attach(window.contentView()));
        // Closing the window hides it; the application goes on until Quit or a signal.
        m_window->signal_close_request().connect([this] {
            m_window->hide();
            return true;
        }, false);
        m_window->present();
    }

    void dismiss(Window&) override
    {
        if (!m_window)
            return;
        m_window->unset_child();
        m_window.reset();
    }

    bool showNotification(const std::string& title, const std::string& body) override
    {
        if (m_application->is_remote())
            return false;
        GNotification* notification = g_notification_new(title.c_str());
        g_notification_set_body(notification, body.c_str());
        GIcon* icon = g_themed_icon_new(applicationId);
        g_notification_set_icon(notification, icon);
        g_object_unref(icon);
        // One notification of ours at a time: the newest tells the state as it is.
        g_application_send_notification(G_APPLICATION(m_application->gobj()), "state", notification);
        g_object_unref(notification);
        return true;
    }

private:
    // The title in the middle and the menu behind a button at the end.
    static GtkWidget* headerBar(const std::string& title, const std::vector<MenuItem>& items)
    {
        auto* bar = adw_header_bar_new();
        adw_header_bar_set_title_widget(ADW_HEADER_BAR(bar), adw_window_title_new(title.c_str(), nullptr));
        if (!items.empty()) {
            auto section = Gio::Menu::create();
            for (const MenuItem item : items) {
                switch (item) {
                case MenuItem::About:
                    section->append("_About " + title, "app.about");
                    break;
                case MenuItem::Quit:
                    section->append("_Quit", "app.quit");
                    break;
                }
            }
            auto* button = Gtk::make_managed<Gtk::MenuButton>();
            button->set_icon_name("open-menu-symbolic");
            button->set_menu_model(section);
            button->set_tooltip_text("Main menu");
            button->set_primary(true); // F10 opens it
            adw_header_bar_pack_end(ADW_HEADER_BAR(bar), GTK_WIDGET(button->gobj()));
        }
        return bar;
    }

    void showAbout()
    {
        if (!m_window)
            return;
        const auto* delegate = Application::shared().delegate();
        const auto about = delegate ? delegate->about() : AboutInformation {};
        auto* dialog = adw_about_window_new();
        auto* aboutWindow = ADW_ABOUT_WINDOW(dialog);
        adw_about_window_set_application_name(aboutWindow, m_window->get_title().c_str());
        adw_about_window_set_application_icon(aboutWindow, applicationId);
        adw_about_window_set_version(aboutWindow, about.version.c_str());
        if (!about.details.empty())
            adw_about_window_set_comments(aboutWindow, about.details.c_str());
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(m_window->gobj()));
        gtk_window_set_modal(GTK_WINDOW(dialog), true);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    Glib::RefPtr<Gtk::Application> m_application;
    std::unique_ptr<Gtk::ApplicationWindow> m_window;
};

} // namespace

std::unique_ptr<DisplayBackend> gtk::openGtkBackend(const std::function<void()>& modulesLoaded)
{
    // The program name is what GTK gives the X11 window as its class (WM_CLASS), by which docks
    // match the window to the desktop entry named after the application ID.
    if (!g_get_prgname() || std::string_view(g_get_prgname()) != applicationId)
        g_set_prgname(applicationId);
    if (!gtk_init_check())
        return nullptr;
    // GIO loads its settings backend (dconf's module) at libadwaita's first look at the
    // desktop's settings; loading it now ends the display's own module loading here.
    g_object_unref(g_settings_backend_get_default());
    modulesLoaded();
    // libadwaita's style, and with it the desktop's light or dark preference.
    adw_init();
    auto application = Gtk::Application::create(applicationId);
    try {
        // Without a session bus the application is simply not unique.
        if (!application->register_application())
            return nullptr;
    } catch (const Glib::Error&) {
        return nullptr;
    }
    if (application->is_remote()) {
        application->activate();
        // The activation is a message on the bus: it must leave before this process does.
        if (auto bus = application->get_dbus_connection())
            bus->flush_sync();
    }
    return std::make_unique<GtkBackend>(std::move(application));
}

} // namespace kelo::platform
