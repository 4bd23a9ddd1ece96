// The first-frame benchmark's reference (FirstFrameBench.cpp): the least a libadwaita
// program shows, a window with a header bar holding one label, run the way kelo runs GTK (a
// registered application with libadwaita's style, serving the default main context). Ends on
// SIGTERM.
#include <adwaita.h>
#include <glib-unix.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/label.h>

#include <csignal>

int main()
{
    if (!gtk_init_check())
        return 1;
    adw_init();
    auto application = Gtk::Application::create("org.kelo.FirstFrameReference");
    application->register_application();
    Gtk::ApplicationWindow window(application);
    Gtk::Label label("Kelo");
    window.set_default_size(420, 640);
    gtk_window_set_titlebar(GTK_WINDOW(window.gobj()), adw_header_bar_new());
    window.set_child(label);
    window.present();
    bool running = true;
    g_unix_signal_add(SIGTERM, [](gpointer running) { return *static_cast<bool*>(running) = false, G_SOURCE_REMOVE; }, &running);
    while (running)
        g_main_context_iteration(nullptr, TRUE);
    return 0;
}
