/*
 * Runs the real application inside the test process, with a chosen bundle in place of
 * main.jsbundle, and lets a test's steps act on its window. runKeloOnDisplay queues the steps as a
 * GLib source and then stays in applicationMain until the application ends, so the steps run
 * within the main loop. They wait by running that loop further, look up live widgets from the root
 * view down, and click by passing a widget's place in its window to xdotool. The lookups and
 * clicks therefore work only while the application is running, and on its main thread.
 */
#include "KeloOnDisplay.h"

#include "support/ChildProcess.h"

#include "modules/SystemServices.h"
#include "platform/app/Application.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Last: Xlib's macros (None, True, Status) would clash with the C++ headers above.
#include <gdk/x11/gdkx.h>

namespace kelo::test {
namespace {

// Depth first, a widget before its children, so the result is the first match in tree order. A
// widget of the right type that `matches` rejects is still searched inside.
template<typename W>
W* findFirst(Gtk::Widget& widget, const std::function<bool(W&)>& matches)
{
    if (auto* candidate = dynamic_cast<W*>(&widget); candidate && matches(*candidate))
        return candidate;
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findFirst<W>(*child, matches))
            return found;
    }
    return nullptr;
}

// Collects in tree order, which is what lets tests name a field by its index. The search does not
// go on inside an entry.
void collectEntries(Gtk::Widget& widget, std::vector<Gtk::Entry*>& entries)
{
    if (auto* entry = dynamic_cast<Gtk::Entry*>(&widget)) {
        entries.push_back(entry);
        return;
    }
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling())
        collectEntries(*child, entries);
}

// Whether the main window is on screen and has painted a frame since it was mapped: before,
// input sent to it may go nowhere.
bool readyForInput()
{
    // Static because runKeloOnDisplay can run several times in one process, and because this is
    // polled: the count has to survive from one call to the next.
    static int paints = 0;
    static GdkFrameClock* watched = nullptr;
    auto* window = gtk_application_get_active_window(GTK_APPLICATION(g_application_get_default()));
    if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return false;
    auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    // A clock not seen before restarts the count and gets its handler once, however often this is
    // polled. The queued draw makes sure there is a frame to count even if the window painted
    // before the handler was connected.
    if (clock && clock != watched) {
        watched = clock;
        paints = 0;
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { ++paints; }), nullptr);
        gtk_widget_queue_draw(GTK_WIDGET(window));
    }
    // GTK's own view comes first; the X server is asked only once a frame has been painted, and it
    // has to agree that the window is mapped.
    return paints > 0 && X11Client().geometry(xWindow(mainWindow())).mapped;
}

} // namespace

// Returns the application's exit status. With `terminate` the application is ended after the
// steps; without it the steps have to end it themselves.
int runKeloOnDisplay(const std::filesystem::path& bundle, const std::function<void()>& steps, bool terminate,
    std::function<void()> displayModulesLoaded)
{
    platform::ApplicationOptions options;
    options.displayModulesLoaded = std::move(displayModulesLoaded);
    options.resourceDirectory = KELO_RESOURCES_DIR;
    options.resourceOverrides.emplace("main.jsbundle", bundle);
    // The steps run the main loop inside them, so they run from a GLib source of their own:
    // inside a posted block they would hold back the blocks posted after it.
    struct Steps {
        // A reference is enough: `run` and the caller's function both outlive the source, because
        // this function does not return before the application has ended.
        const std::function<void()>& steps;
        bool terminate;
    } run {steps, terminate};
    // Added before the application starts, so it fires once the main loop runs. GLib does not
    // dispatch a source again while it is still being dispatched, so the loops nested in the steps
    // cannot start the steps twice.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) {
        auto& run = *static_cast<Steps*>(data);
        // A window that never gets ready is recorded as a failure, but the steps run all the same
        // and add their own messages.
        if (!waitFor(readyForInput))
            ADD_FAILURE() << "the window was not on screen and painted within 10 s";
        run.steps();
        if (run.terminate)
            platform::Application::shared().terminate();
        return G_SOURCE_REMOVE;
    }, &run, nullptr);
    std::shared_ptr<platform::Timer> deadline;
    // Without this a step that fails to quit the application would hang the whole test program.
    // The failure is recorded first, then the application is ended from here.
    if (!terminate) {
        deadline = platform::Timer::scheduleOnMainRunLoop(std::chrono::seconds(10), [] {
            ADD_FAILURE() << "the application did not terminate";
            platform::Application::shared().terminate();
        });
    }
    // As kelo's main does before the application runs: the platform services wired once, for
    // the modules the window's runtime makes.
    static const bool wired = [] {
        modules::installModuleServices(modules::systemServices());
        return true;
    }();
    static_cast<void>(wired);
    char program[] = "kelo";
    char* argv[] = {program, nullptr};
    const int status = platform::applicationMain(1, argv, std::move(options));
    // A timer left running could fire during a later run in the same process and end that one.
    if (deadline)
        deadline->invalidate();
    return status;
}

// Returns whether `done` came true in time. The window is served by the same loop, so a plain
// sleep would freeze the very thing being waited for. A condition that is never true makes this a
// pause during which the application goes on.
bool waitFor(const std::function<bool()>& done, double seconds)
{
    return platform::RunLoop::main().runUntil(done, std::chrono::duration<double>(seconds));
}

// The program runs as a child while the main loop goes on, since a blocking wait would stop the
// window from answering the input it sends.
void runWhileServing(const std::vector<std::string>& arguments)
{
    ChildProcess program(arguments.at(0), {arguments.begin() + 1, arguments.end()});
    const bool ended = waitFor([&] { return !program.running(); }, 20);
    // The exit status is asked for only if the program ended within its 20 s, and then without
    // waiting.
    EXPECT_TRUE(ended && program.exitStatus(0ms) == 0) << arguments[0] << " " << arguments.at(1) << " failed\n" << program.errors();
}

// Dialogs are toplevels too, so the window is picked by its type. There is no null to return, so a
// missing window is both recorded and thrown.
Gtk::ApplicationWindow& mainWindow()
{
    for (auto* window : Gtk::Window::list_toplevels()) {
        if (auto* main = dynamic_cast<Gtk::ApplicationWindow*>(window))
            return *main;
    }
    ADD_FAILURE() << "no application window";
    throw std::runtime_error("no application window");
}

// The window has to be realized, as it has no surface before, and GTK has to be running on X11.
XWindowId xWindow(Gtk::Window& window)
{
    return gdk_x11_surface_get_xid(window.get_surface()->gobj());
}

platform::gtk::ViewWidget& contentViewWidget()
{
    auto* content = dynamic_cast<platform::gtk::ViewWidget*>(mainWindow().get_child());
    if (!content)
        throw std::runtime_error("the window's child is not a view");
    return *content;
}

// Insists on exactly one subview, so that a second one beside the root view fails here and is not
// silently ignored.
platform::gtk::ViewWidget& rootViewWidget()
{
    auto& content = contentViewWidget().view();
    if (content.subviews().size() != 1 || !platform::gtk::ViewWidget::of(*content.subviews().front()))
        throw std::runtime_error("the content view does not hold one root view with a widget");
    return *platform::gtk::ViewWidget::of(*content.subviews().front());
}

// Searches below the root view, so texts of the menu bar are not found. The label inside a GTK
// button is a Gtk::Label as well and can match.
Gtk::Label* findLabel(const std::function<bool(const std::string&)>& matches)
{
    return findFirst<Gtk::Label>(rootViewWidget(), [&](Gtk::Label& label) { return matches(label.get_text().raw()); });
}

// Goes by the style class and not the text, so it finds the heading whatever it currently says.
Gtk::Label* findHeading()
{
    return findFirst<Gtk::Label>(rootViewWidget(), [](Gtk::Label& label) { return label.has_css_class("title-2"); });
}

Gtk::Label* findLabel(std::string_view text)
{
    return findLabel([text](const std::string& shown) { return shown == text; });
}

Gtk::Button* findButton(std::string_view title)
{
    return findFirst<Gtk::Button>(rootViewWidget(), [title](Gtk::Button& button) { return button.get_label().raw() == title; });
}

std::vector<Gtk::Entry*> findEntries()
{
    std::vector<Gtk::Entry*> entries;
    collectEntries(rootViewWidget(), entries);
    return entries;
}

namespace {

// Finds the widget's own window, which may be a dialog, so that bounds and clicks work there as
// well as in the main window.
Gtk::Window& windowOf(Gtk::Widget& widget)
{
    auto* window = dynamic_cast<Gtk::Window*>(Glib::wrap(GTK_WIDGET(gtk_widget_get_root(widget.gobj()))));
    if (!window)
        throw std::runtime_error("the widget is in no window");
    return *window;
}

} // namespace

// GTK measures from the window widget, while the X server measures from the surface, which can be
// larger by a shadow around it. The offset is added: a widget at x 20 in a window that starts at
// 10 gives 30. Bounds that cannot be computed come back empty.
Bounds boundsInWindow(Gtk::Widget& widget)
{
    auto& window = windowOf(widget);
    graphene_rect_t rect;
    if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &rect))
        return {};
    double surfaceX = 0, surfaceY = 0;
    window.get_surface_transform(surfaceX, surfaceY);
    return {rect.origin.x + surfaceX, rect.origin.y + surfaceY, rect.size.width, rect.size.height};
}

// Clicks the middle, cut to whole pixels: x 100 and width 85 give 142. It returns when xdotool has
// ended, which can be before the application has handled the click, so callers wait for the
// effect.
void click(Gtk::Widget& widget)
{
    const auto bounds = boundsInWindow(widget);
    runWhileServing({"xdotool", "mousemove", "--window", std::to_string(xWindow(windowOf(widget))),
        std::to_string(int(bounds.x + bounds.width / 2)), std::to_string(int(bounds.y + bounds.height / 2)), "click", "1"});
}

// The focus of an entry is on a text widget inside it, so a focused descendant counts. Only the
// main window's focus is looked at.
bool hasFocus(Gtk::Widget& widget)
{
    auto* focus = mainWindow().get_focus();
    return focus && (focus == &widget || focus->is_ancestor(widget));
}

bool clickToFocus(Gtk::Widget& widget)
{
    click(widget);
    return waitFor([&] { return hasFocus(widget); });
}

std::filesystem::path artifactPath(std::string_view name)
{
    return std::filesystem::path(KELO_ARTIFACTS_DIR) / (std::string(name) + ".png");
}

} // namespace kelo::test
