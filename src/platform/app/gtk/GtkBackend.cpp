#include "platform/app/Application.h"
#include "platform/app/gtk/GtkBackend.h"
#include "platform/app/gtk/ViewWidget.h"

#include <giomm/dbusconnection.h>
#include <giomm/menu.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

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
        if (!menu.empty()) {
            m_application->set_menubar(menuModel(menu, window.title()));
            m_window->set_show_menubar(true);
        }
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

private:
    static Glib::RefPtr<Gio::Menu> menuModel(const std::vector<MenuItem>& items, const std::string& title)
    {
        auto section = Gio::Menu::create();
        for (const MenuItem item : items) {
            switch (item) {
            case MenuItem::Quit:
                section->append("_Quit", "app.quit");
                break;
            }
        }
        auto bar = Gio::Menu::create();
        bar->append_submenu(title, section);
        return bar;
    }

    Glib::RefPtr<Gtk::Application> m_application;
    std::unique_ptr<Gtk::ApplicationWindow> m_window;
};

} // namespace

std::unique_ptr<DisplayBackend> gtk::openGtkBackend()
{
    // The program name is what GTK gives the X11 window as its class (WM_CLASS), by which docks
    // match the window to the desktop entry named after the application ID.
    if (!g_get_prgname() || std::string_view(g_get_prgname()) != applicationId)
        g_set_prgname(applicationId);
    if (!gtk_init_check())
        return nullptr;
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
