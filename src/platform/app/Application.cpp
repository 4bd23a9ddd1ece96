#include "platform/app/Application.h"

#include "platform/app/DisplayBackend.h"
#include "platform/app/MainInterface.h"
#include "platform/app/ProgramModule.h"
#include "platform/app/ResourceDirectory.h"
#include "platform/app/Window.h"
#include "platform/check/Check.h"
#include "platform/error/Try.h"
#include "platform/runloop/RunLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <expected>
#include <system_error>
#include <utility>

namespace kelo::platform {
namespace {

constexpr std::string_view mainInterfaceFile = "MainInterface.ini";

// SIGINT and SIGTERM terminate the application from the main run loop while this lives.
class TerminationSignals {
public:
    TerminationSignals()
        : m_sources {g_unix_signal_add(SIGINT, &terminate, nullptr), g_unix_signal_add(SIGTERM, &terminate, nullptr)}
    {
    }
    ~TerminationSignals()
    {
        for (const guint source : m_sources)
            g_source_remove(source);
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    static gboolean terminate(gpointer)
    {
        Application::shared().terminate();
        return G_SOURCE_CONTINUE;
    }

    std::array<guint, 2> m_sources;
};

[[nodiscard]] std::expected<std::filesystem::path, std::string> resourceDirectoryFor(const ApplicationOptions& options)
{
    if (options.resourceDirectory)
        return *options.resourceDirectory;
    const auto program = KELO_TRY(currentProgram());
    return findResourceDirectory(program);
}

bool hasDisplay()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return true;
    }
    return false;
}

WindowedBackendOpener windowedBackend = nullptr;

constexpr const char* windowedBackendModule = "kelo-gtk.so";

// Loads the windowed display's component, unless it is linked in; it registers its opener as
// it loads. A module that does not load is said on standard error; the run goes on headless.
void loadWindowedBackend()
{
    static bool tried = false;
    if (windowedBackend || std::exchange(tried, true))
        return;
    if (const auto loaded = loadProgramModule(windowedBackendModule); !loaded) {
        const auto program = currentProgram();
        std::fprintf(stderr, "%s: no window: %s\n", program ? program->filename().c_str() : "application", loaded.error().c_str());
    }
}

// A window on the display when there is one and it can be opened, headless otherwise. The
// options' `displayModulesLoaded` is called once either way.
[[nodiscard]] std::unique_ptr<DisplayBackend> openDisplayBackend(const ApplicationOptions& options)
{
    bool told = false;
    const std::function<void()> modulesLoaded = [&] {
        if (!std::exchange(told, true) && options.displayModulesLoaded)
            options.displayModulesLoaded();
    };
    std::unique_ptr<DisplayBackend> backend;
    if (!options.headless && hasDisplay()) {
        loadWindowedBackend();
        if (windowedBackend)
            backend = windowedBackend(modulesLoaded);
    }
    if (!backend)
        backend = makeHeadlessBackend();
    modulesLoaded();
    return backend;
}

} // namespace

void loadDisplayComponent(const ApplicationOptions& options)
{
    if (!options.headless && hasDisplay())
        loadWindowedBackend();
}

void registerWindowedBackend(WindowedBackendOpener opener)
{
    windowedBackend = opener;
}

int applicationMain(int argc, char** argv, ApplicationOptions options)
{
    return Application::shared().run(argc, argv, std::move(options));
}

Application& Application::shared()
{
    static Application* application = new Application; // lives as long as the process, even past exit()
    return *application;
}

Application::Application() = default;
Application::~Application() = default;

void Application::terminate()
{
    RunLoop::main().stop();
}

bool Application::isHeadless() const
{
    return !m_backend || m_backend->isHeadless();
}

bool Application::showNotification(const std::string& title, const std::string& body)
{
    KELO_DCHECK_ON(RunLoop::main());
    return m_backend && m_backend->showNotification(title, body);
}

std::optional<std::filesystem::path> Application::pathForResource(std::string_view name, std::string_view extension) const
{
    const std::string fileName = std::string(name) + "." + std::string(extension);
    if (const auto found = m_resourceOverrides.find(fileName); found != m_resourceOverrides.end())
        return found->second;
    auto path = m_resourceDirectory / fileName;
    std::error_code error;
    if (m_resourceDirectory.empty() || !std::filesystem::exists(path, error))
        return std::nullopt;
    return path;
}

int Application::run(int argc, char** argv, ApplicationOptions options)
{
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "application";
    const auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
        return 1;
    };
    const TerminationSignals signals;

    const auto resources = resourceDirectoryFor(options);
    if (!resources)
        return fail(resources.error());
    auto interface = MainInterface::load(*resources / mainInterfaceFile);
    if (!interface)
        return fail(interface.error());

    m_resourceDirectory = *resources;
    m_resourceOverrides = std::move(options.resourceOverrides);
    m_backend = openDisplayBackend(options);
    if (m_backend->activatedRunningInstance()) {
        m_backend.reset();
        return 0;
    }
    m_delegate = std::move(interface->delegate);
    m_delegate->awakeFromNib();
    interface->contentViewController->awakeFromNib();
    m_mainWindow = std::make_unique<Window>(std::move(interface->windowTitle), std::move(interface->contentViewController));
    // The window goes on screen in the run loop's first turn, after the work queued while
    // the delegate and the controller woke (the script runtime's module set-up among it):
    // that work then goes on beside the window's realization instead of waiting for it, and
    // the first frame can already show the content. A run that ends before its first turn
    // never shows its window; a later run does not show this one.
    RunLoop::main().post([this, run = ++m_runs, menu = std::move(interface->menu)] {
        if (run == m_runs && m_mainWindow)
            m_backend->present(*m_mainWindow, menu);
    });
    m_delegate->applicationDidFinishLaunching();

    RunLoop::main().run();

    m_delegate->applicationWillTerminate();
    m_backend->dismiss(*m_mainWindow);
    m_mainWindow.reset();
    m_delegate.reset();
    m_backend.reset();
    return 0;
}

} // namespace kelo::platform
