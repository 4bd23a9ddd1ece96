#include "runtime/ScriptEngineModule.h"

#include "platform/app/ProgramModule.h"

#include <atomic>

namespace kelo::runtime {
namespace {

platform::ProgramModule scriptEngineModule("kelo-script.so");
// Set while the module loads (on the loading thread), or before main when linked in.
std::atomic<BridgeEngineStarter> registeredStarter = nullptr;

} // namespace

void registerScriptEngine(BridgeEngineStarter starter)
{
    registeredStarter = starter;
}

void prepareScriptEngine()
{
    if (!registeredStarter)
        scriptEngineModule.startLoading();
}

std::expected<BridgeEngineStarter, std::string> scriptEngine()
{
    if (!registeredStarter) {
        if (const auto loaded = scriptEngineModule.load(); !loaded)
            return std::unexpected("no script engine: " + loaded.error());
        if (!registeredStarter)
            return std::unexpected("no script engine: kelo-script.so registered none");
    }
    return registeredStarter;
}

} // namespace kelo::runtime
