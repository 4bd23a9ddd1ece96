// The script engine as a module of its own. Everything that runs JavaScriptCore (BridgeCore
// and what it uses) is built into kelo-script.so, not into the program, so that the program
// starts without waiting for the dynamic loader to map and bind JavaScriptCore (a large
// library, with ICU beneath it): runs that never evaluate script (`--version`, the commands)
// never load it, and the application starts loading it on a thread of its own while the
// main thread opens the display. Programs that link the engine in (the tests) never load it.
//
// Guarantees
// - The module is found and loaded as platform/app/ProgramModule.h says; it registers its
//   engine with `registerScriptEngine` as it loads (or, linked in, before `main`). The
//   engine's preparation, when it registers one, runs once right after the load, on the
//   thread that loaded it, before `scriptEngine` answers the engine.
// - `prepareScriptEngine` may be called on any thread, any number of times, and returns at
//   once: the module is loaded on a thread of its own, which ends when it is loaded.
// - `scriptEngine` is called on the main thread. It answers the registered engine; when
//   there is none yet it waits for a loading in progress, or loads the module itself. The
//   engine, once there, stays for the process's life.
//
// Failure: the module is missing or does not load: `scriptEngine` answers an error text that
// names the module and says why (Bridge.h makes that the runtime's fatal error).
#pragma once

#include "platform/script/ScriptValue.h"
#include "runtime/Element.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelo::runtime {

using EvaluationResult = std::expected<std::string, std::string>;

// What a Bridge runs on (Bridge.h states the guarantees; BridgeCore keeps them).
class BridgeEngine {
public:
    enum class Bundle { Expected, None };
    virtual ~BridgeEngine() = default;

    virtual int runApplication(std::string componentName, std::optional<platform::ScriptValue> properties,
        std::function<void(Element)> onRender) = 0;
    virtual void dispatchEvent(int rootTag, int handler, platform::ScriptArray arguments) = 0;
    virtual void evaluate(std::string expression, std::move_only_function<void(EvaluationResult)> done) = 0;
};

// The engine's entry: starts a runtime on the main thread (`bundlePath` is the delegate's
// answer when a bundle is expected).
using BridgeEngineStarter = std::shared_ptr<BridgeEngine> (*)(BridgeEngine::Bundle, std::optional<std::filesystem::path> bundlePath);

// The engine's process-wide set-up that may run on any thread before a runtime starts.
using BridgeEnginePreparation = void (*)();

void registerScriptEngine(BridgeEngineStarter, BridgeEnginePreparation = nullptr);
void prepareScriptEngine();
std::expected<BridgeEngineStarter, std::string> scriptEngine();

} // namespace kelo::runtime
