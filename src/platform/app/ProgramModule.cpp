/*
 * Loads a shared object found from the running program's location, and lets many callers share one
 * such load. `startLoading` and `load` both go through `loading`, where the first call creates the
 * shared future and fixes which thread does the work.
 */
#include "platform/app/ProgramModule.h"

#include "platform/app/ResourceDirectory.h"
#include "platform/error/Try.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace kelo::platform {

std::expected<void, std::string> loadProgramModule(std::string_view fileName)
{
    const auto program = KELO_TRY(currentProgram());
    const auto directory = program.parent_path();
    // For the program /opt/bin/app and the file m.so this tries /opt/bin/m.so, then
    // /opt/lib/app/m.so.
    for (const auto& candidate : { directory / fileName, (directory / ".." / "lib" / program.filename() / fileName).lexically_normal() }) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error))
            continue;
        // The first file that exists decides: if it does not load, the second place is not tried.
        // The handle is dropped without `dlclose`, so the module stays loaded.
        if (!::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return std::unexpected(std::string(::dlerror()));
        return {};
    }
    return std::unexpected(std::string(fileName) + " is not installed");
}

ProgramModule::ProgramModule(std::string_view fileName, std::function<void()> whenLoaded)
    : m_fileName(fileName)
    , m_whenLoaded(std::move(whenLoaded))
{
}

void ProgramModule::startLoading()
{
    (void)loading(std::launch::async); // waited for by whoever needs the module
}

std::expected<void, std::string> ProgramModule::load()
{
    // A deferred load runs inside `get`, after `loading` has released the mutex. If a load was
    // started earlier, the policy given here has no effect.
    return loading(std::launch::deferred).get();
}

std::shared_future<std::expected<void, std::string>> ProgramModule::loading(std::launch how)
{
    std::lock_guard lock(m_mutex);
    if (!m_loading.valid())
        m_loading = std::async(how, [this] {
            auto loaded = loadProgramModule(m_fileName);
            if (loaded && m_whenLoaded)
                m_whenLoaded();
            return loaded;
        }).share();
    return m_loading;
}

} // namespace kelo::platform
