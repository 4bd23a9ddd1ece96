// The script UI runtime instance: one JavaScript engine on a thread of its own, the
// bundle it runs, and the native modules it exposes to it.
//
// Guarantees
// - `create` is called on the main thread. Inside it, the runtime asks its delegate once
//   for the bundle's location. It then loads the bundle on its own thread, creates one
//   instance of every registered module class (on the main thread for classes that ask
//   for main-thread set-up; the main run loop must run for that), and runs the bundle
//   only after both have happened.
// - JavaScriptCore is touched only on the runtime's thread. Every callback of this class
//   (render, evaluation) runs on that thread; they must not wait for the main thread.
// - Module methods run on their module's method queue (ModuleRegistry.h); their promise
//   callbacks may be called from any thread.
// - The bundle sees `console` (to standard error), `setTimeout`, `clearTimeout`,
//   `setInterval`, `clearInterval`, and one global of ours, `Kelo` (fixed, frozen):
//   `Kelo.modules.NAME` (each registered module's methods, returning promises),
//   `Kelo.registerComponent(name, provider)`, `Kelo.h(type, props, ...children)` and
//   `Kelo.useState`.
// - Script exceptions and unhandled promise rejections are reported on standard error
//   with file, line, column and stack; the runtime carries on.
// - Requests made before the bundle has run (`runApplication`, `evaluate`) are held and
//   served in order once it has.
//
// Failure: a bundle location of none, or a bundle that cannot be read, is the runtime's
// fatal error: one message on standard error that names the path, and the process exits
// with status 1. So is a component name given to `runApplication` that the bundle has not
// registered by the time it has run (the message names the component), and a script
// engine that cannot be loaded (ScriptEngineModule.h: the message names the engine's
// module and says why).
#pragma once

#include "platform/script/ScriptValue.h"
#include "runtime/Element.h"
#include "runtime/ScriptEngineModule.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelo::runtime {

class Bridge;

class BridgeDelegate {
public:
    virtual ~BridgeDelegate() = default;
    // The location of the bundle to run, or none when there is no bundle.
    virtual std::optional<std::filesystem::path> sourceURLForBridge(Bridge&) = 0;
};

class Bridge {
public:
    [[nodiscard]] static std::unique_ptr<Bridge> create(BridgeDelegate&, const platform::ScriptDictionary* launchOptions);
    // The runtime and its modules without a bundle: for evaluating expressions.
    [[nodiscard]] static std::unique_ptr<Bridge> createWithoutBundle();
    ~Bridge(); // stops the runtime's thread

    // Renders the component registered under `componentName` with the properties, and again
    // after every state change (batched), handing each new tree to `onRender`. Returns the
    // root's tag for `dispatchEvent`.
    using RenderCallback = std::function<void(Element)>;
    int runApplication(std::string componentName, std::optional<platform::ScriptValue> initialProperties, RenderCallback onRender);

    // Calls the event handler `handler` of the last tree rendered for `rootTag`.
    void dispatchEvent(int rootTag, int handler, platform::ScriptArray arguments);

    // Evaluates a script expression (`await` allowed) and answers its value as JSON text
    // ("undefined" when it has none), or the error report.
    using EvaluationResult = runtime::EvaluationResult;
    void evaluate(std::string expression, std::move_only_function<void(EvaluationResult)> done);

private:
    explicit Bridge(std::shared_ptr<BridgeEngine>);
    std::shared_ptr<BridgeEngine> m_core;
};

} // namespace kelo::runtime
