// Loading one of the program's own modules: a shared object built with the program and
// loaded only when the program needs what it holds (the windowed display, the script engine).
// A module is found beside the program (build tree), or in ../lib/<program name>/ (installed),
// the first that exists. It is loaded with its symbols kept to itself (RTLD_LOCAL, every
// reference bound at once) and takes the platform's and the runtime's symbols from the
// program, which exports them; its static initialisers register what it provides.
//
// `loadProgramModule`: any thread (the dynamic loader serialises loads); returns once the
// module is loaded. Failure: the module is in neither place, or does not load (a missing
// library, an unresolved symbol): an error text that says which and why. A module loaded
// once stays.
//
// `ProgramModule` loads one module at most once for the process, early on a thread of its
// own when asked to: `startLoading` returns at once (any thread, any number of times;
// nothing happens once a load has started); `load` answers the outcome of the one load,
// waiting for a load in progress or loading on the caller's thread when none was started
// (any thread; callers that come at once all wait for the same load). `whenLoaded`, when
// given, runs once after a successful load, on the thread that loaded, before `load` answers:
// the module's set-up that needs no particular thread, done by the loading thread while it is
// there. A module's users keep a ProgramModule for the process's life (a static), so that a
// load still running at exit is waited for.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>

namespace kelo::platform {

std::expected<void, std::string> loadProgramModule(std::string_view fileName);

class ProgramModule {
public:
    explicit ProgramModule(std::string_view fileName, std::function<void()> whenLoaded = {});

    void startLoading();
    [[nodiscard]] std::expected<void, std::string> load();

private:
    // The one load, started now with `how` unless one was started before.
    std::shared_future<std::expected<void, std::string>> loading(std::launch);

    std::string m_fileName;
    std::function<void()> m_whenLoaded;
    std::mutex m_mutex;
    std::shared_future<std::expected<void, std::string>> m_loading;
};

} // namespace kelo::platform
