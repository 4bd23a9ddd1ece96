// The native side of module calls: one record per registered module class, the instances,
// the method queues, and the promises waiting for their module's answer.
//
// Guarantees
// - Made on the main thread from the registry; `createInstances` creates each instance
//   once, on the thread it is called on (the runtime calls it on the main thread).
// - `call` and `settle` run on the runtime's thread. A call is checked against the
//   method's signature there: a mismatch is answered at once with a message and the
//   module never sees the call. Otherwise the method runs on the module's queue.
// - The promise callbacks handed to a method may be called from any thread; the first
//   call settles the script's promise (on the runtime's thread), later ones do nothing. A
//   promise whose callbacks are all dropped unsettled is forgotten (it stays pending).
#pragma once

#include "runtime/ModuleRegistry.h"
#include "runtime/ScriptEngine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelo::runtime {

class ScriptThread;

class ModuleHost {
public:
    explicit ModuleHost(const std::vector<ModuleClass>&);

    // Creates the instances of the classes that ask for main-thread set-up, or of the others.
    void createInstances(bool mainThreadSetup);

    // The modules as the script layer sees them: [{ name, methods: [script names] }].
    ScriptValue description() const;

    // Calls method `method` of module `module` with the script's arguments; returns the
    // reason when the call does not fit the method.
    std::optional<std::string> call(unsigned module, unsigned method, JSCValue* resolve, JSCValue* reject, std::span<JSCValue* const> arguments);

    // Both must be set before the first call: the thread where promises settle, and (on
    // that thread) the engine with the prelude's function that rejects with code and message.
    void setThread(std::weak_ptr<ScriptThread>);
    void attach(ScriptEngine&, ValueRef rejectWith);

private:
    struct Method {
        std::string scriptName;
        std::vector<ParameterType> parameters; // those the script passes
        std::vector<std::string> parameterNames;
        MethodInvoker invoke;
    };
    struct Module {
        const ModuleClass* moduleClass;
        std::string name;
        std::vector<Method> methods;
        std::shared_ptr<platform::DispatchQueue> queue;
        std::shared_ptr<void> instance;
    };
    struct Pending {
        ValueRef resolve;
        ValueRef reject;
    };
    struct Settlement;

    std::optional<std::string> checkArguments(const Method&, std::span<JSCValue* const> arguments, std::vector<ScriptValue>& converted) const;
    void settle(std::uint64_t id, std::optional<ScriptValue> resolved, std::string code, std::string message);
    bool onRuntimeThread() const;

    std::vector<Module> m_modules;
    std::weak_ptr<ScriptThread> m_thread; // set once, before the runtime's first call
    // Runtime's thread only:
    ScriptEngine* m_engine = nullptr;
    ValueRef m_rejectWith;
    std::uint64_t m_lastId = 0;
    std::unordered_map<std::uint64_t, Pending> m_pending;
};

} // namespace kelo::runtime
