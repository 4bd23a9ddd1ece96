// The inside of a Bridge: what lives on the runtime's thread, and the order of start-up.
// Bridge.h states the guarantees; this class keeps them. It is the script engine's module's
// (ScriptEngineModule.h), as is everything it uses that touches JavaScriptCore.
#pragma once

#include "runtime/Bridge.h"
#include "runtime/ModuleHost.h"
#include "runtime/ScriptEngine.h"
#include "runtime/ScriptThread.h"
#include "runtime/ScriptTimers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelo::runtime {

class BridgeCore final : public BridgeEngine, public std::enable_shared_from_this<BridgeCore> {
public:
    // On the main thread. `bundlePath` is the delegate's answer when a bundle is expected.
    [[nodiscard]] static std::shared_ptr<BridgeCore> start(Bundle, std::optional<std::filesystem::path> bundlePath);
    ~BridgeCore() override;

    // Any thread: run `work` on the runtime's thread once the bundle has run (at once if it has).
    void whenReady(std::move_only_function<void(BridgeCore&)> work);

    int runApplication(std::string componentName, std::optional<ScriptValue> properties, Bridge::RenderCallback) override;
    void dispatchEvent(int rootTag, int handler, platform::ScriptArray arguments) override;
    void evaluate(std::string expression, std::move_only_function<void(Bridge::EvaluationResult)> done) override;

private:
    BridgeCore(Bundle, std::optional<std::filesystem::path>);

    // Runtime's thread:
    void setUp();
    void tearDown();
    ValueRef makeNativeObject();
    void modulesCreated();
    void runBundleWhenPossible();
    std::optional<ValueRef> callEntry(const char* name, std::initializer_list<JSCValue*>);
    [[noreturn]] void fatalError(const std::string& message);

    const Bundle m_bundle;
    const std::optional<std::filesystem::path> m_bundlePath;
    ModuleHost m_modules;
    std::shared_ptr<ScriptThread> m_thread;
    std::atomic<int> m_lastRootTag = 0;

    // Runtime's thread only:
    std::unique_ptr<ScriptEngine> m_engine;
    std::unique_ptr<ScriptTimers> m_timers;
    ValueRef m_entry; // what the prelude returned
    std::optional<std::string> m_bundleSource;
    bool m_modulesCreated = false;
    bool m_ready = false;
    std::vector<std::move_only_function<void(BridgeCore&)>> m_waiting;
    std::unordered_map<int, Bridge::RenderCallback> m_roots;
    int m_lastEvaluation = 0;
    std::unordered_map<int, std::move_only_function<void(Bridge::EvaluationResult)>> m_evaluations;
};

} // namespace kelo::runtime
