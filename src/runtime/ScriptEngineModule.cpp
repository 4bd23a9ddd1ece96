#include "runtime/ScriptEngineModule.h"

#include "platform/app/ProgramModule.h"

#include <atomic>
#include <future>
#include <mutex>

namespace kelo::runtime {
namespace {

constexpr const char* scriptEngineModule = "kelo-script.so";

std::mutex loadingMutex;
// Set while the module loads (on the loading thread), or before main when linked in.
std::atomic<BridgeEngineStarter> registeredStarter = nullptr;
// The loading started by prepareScriptEngine; its end is waited for at exit at the latest.
std::shared_future<std::expected<void, std::string>> loading;

} // namespace

void registerScriptEngine(BridgeEngineStarter starter)
{
    registeredStarter = starter;
}

void prepareScriptEngine()
{
    std::lock_guard lock(loadingMutex);
    if (registeredStarter || loading.valid())
        return;
    loading = std::async(std::launch::async, [] { return platform::loadProgramModule(scriptEngineModule); }).share();
}

std::expected<BridgeEngineStarter, std::string> scriptEngine()
{
    std::lock_guard lock(loadingMutex);
    if (!registeredStarter) {
        const auto loaded = loading.valid() ? loading.get() : platform::loadProgramModule(scriptEngineModule);
        if (!loaded)
            return std::unexpected("no script engine: " + loaded.error());
        if (!registeredStarter)
            return std::unexpected("no script engine: " + std::string(scriptEngineModule) + " registered none");
    }
    return registeredStarter;
}

} // namespace kelo::runtime
