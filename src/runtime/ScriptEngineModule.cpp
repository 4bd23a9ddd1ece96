#include "runtime/ScriptEngineModule.h"

#include "platform/app/ProgramModule.h"

#include <atomic>

namespace kelo::runtime {
namespace {

// Set while the module loads (on the loading thread), or before main when linked in.
std::atomic<BridgeEngineStarter> registeredStarter = nullptr;
std::atomic<BridgeEnginePreparation> registeredPreparation = nullptr;
// The module is being loaded (not linked in): the engine is there once the load, with the
// engine's preparation, is over; its starter is registered before that.
std::atomic<bool> loading = false;

platform::ProgramModule scriptEngineModule("kelo-script.so", [] {
    if (const auto prepare = registeredPreparation.load())
        prepare();
});

} // namespace

void registerScriptEngine(BridgeEngineStarter starter, BridgeEnginePreparation preparation)
{
    registeredPreparation = preparation;
    registeredStarter = starter;
}

void prepareScriptEngine()
{
    if (!registeredStarter) {
        loading = true;
        scriptEngineModule.startLoading();
    }
}

std::expected<BridgeEngineStarter, std::string> scriptEngine()
{
    if (!registeredStarter || loading) {
        if (const auto loaded = scriptEngineModule.load(); !loaded)
            return std::unexpected("no script engine: " + loaded.error());
        if (!registeredStarter)
            return std::unexpected("no script engine: kelo-script.so registered none");
    }
    return registeredStarter;
}

} // namespace kelo::runtime
