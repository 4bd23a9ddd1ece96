/*
 * Carries a script's call to a native module and brings the answer back to the script's promise.
 * The constructor turns the module classes into records; `call` checks the arguments on the
 * runtime's thread, files the promise functions under a new id and queues the invoker on the
 * module's queue. The callbacks given to the method post back to the runtime's thread, where
 * `settle` takes the entry for that id and calls into the engine. `m_pending` is touched on that
 * thread alone, so it needs no lock.
 */
#include "runtime/ModuleHost.h"

#include "platform/check/Check.h"
#include "platform/dispatch/SerialQueue.h"
#include "runtime/ScriptThread.h"
#include "runtime/ScriptValueConversion.h"

#include <atomic>

namespace kelo::runtime {

using platform::ScriptArray;
using platform::ScriptDictionary;

// Shared by a call's resolve and reject callbacks: whichever runs first settles.
struct ModuleHost::Settlement {
    ModuleHost* host;
    std::uint64_t id;
    std::weak_ptr<ScriptThread> thread;
    // Atomic because the two callbacks may run on different threads at once; `exchange(true)`
    // returns false to one caller only, and that one posts.
    std::atomic<bool> settled = false;

    void post(std::optional<ScriptValue> resolved, std::string code = {}, std::string message = {})
    {
        if (auto owner = thread.lock()) {
            owner->post([host = host, id = id, resolved = std::move(resolved), code = std::move(code),
                            message = std::move(message)]() mutable {
                host->settle(id, std::move(resolved), std::move(code), std::move(message));
            });
        }
    }
    // Runs when the last copy of either callback is gone. The entry is erased by a posted task
    // because the map belongs to the runtime's thread; after a settlement, `settle` erases it
    // instead.
    ~Settlement()
    {
        if (auto owner = thread.lock(); owner && !settled)
            owner->post([host = host, id = id] { host->m_pending.erase(id); });
    }
};

ModuleHost::ModuleHost(const std::vector<ModuleClass>& classes)
{
    for (const auto& moduleClass : classes) {
        Module module { &moduleClass, moduleClass.moduleName(), {}, nullptr, nullptr };
        if (module.name.empty())
            module.name = moduleClass.className;
        module.queue = moduleClass.methodQueue ? moduleClass.methodQueue() : nullptr;
        if (!module.queue)
            module.queue = platform::SerialQueue::create(module.name + " method queue");
        for (const auto& exported : moduleClass.exportedMethods) {
            auto descriptor = exported.descriptor();
            auto signature = MethodSignature::parse(descriptor.nativeSignature); // checked at registration
            auto scriptParameters = signature->scriptParameters();
            // The promise callbacks come last, so cutting the names to the number of script
            // parameters drops just theirs: for Text, PromiseResolve, PromiseReject, three names
            // become one, and each remaining name keeps the index of its parameter.
            Method method {
                descriptor.scriptName.empty() ? derivedScriptName(descriptor.nativeSignature) : std::string(descriptor.scriptName),
                scriptParameters,
                { signature->parameterNames.begin(), signature->parameterNames.begin() + long(scriptParameters.size()) },
                exported.invoke,
            };
            module.methods.push_back(std::move(method));
        }
        m_modules.push_back(std::move(module));
    }
}

void ModuleHost::createInstances(bool mainThreadSetup)
{
    for (auto& module : m_modules) {
        if (module.moduleClass->requiresMainQueueSetup() == mainThreadSetup)
            module.instance = module.moduleClass->create();
    }
}

// Positions in both arrays are the module and method indices that `call` takes, so the order here
// must stay that of `m_modules`.
ScriptValue ModuleHost::description() const
{
    ScriptArray modules;
    for (const auto& module : m_modules) {
        ScriptArray methods;
        for (const auto& method : module.methods)
            methods.emplace_back(method.scriptName);
        modules.emplace_back(ScriptDictionary { { "name", module.name }, { "methods", std::move(methods) } });
    }
    return modules;
}

void ModuleHost::setThread(std::weak_ptr<ScriptThread> thread)
{
    m_thread = std::move(thread);
}

bool ModuleHost::onRuntimeThread() const
{
    auto thread = m_thread.lock();
    return thread && thread->runsOnCurrentThread();
}

void ModuleHost::attach(ScriptEngine& engine, ValueRef rejectWith)
{
    m_engine = &engine;
    m_rejectWith = std::move(rejectWith);
}

// Appends to `converted` as it goes, so on a bad argument it holds only those before it, and the
// caller discards them. Positions in messages count from one: i = 0 gives "argument 1".
std::optional<std::string> ModuleHost::checkArguments(const Method& method, std::span<JSCValue* const> arguments, std::vector<ScriptValue>& converted) const
{
    auto count = arguments.size();
    if (count != method.parameters.size()) {
        return "expected " + std::to_string(method.parameters.size()) + " argument" + (method.parameters.size() == 1 ? "" : "s")
            + ", got " + std::to_string(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        JSCValue* value = arguments[i];
        // Text is the only parameter type a script passes; null and undefined mean absent.
        bool fits = jsc_value_is_string(value) || jsc_value_is_null(value) || jsc_value_is_undefined(value);
        if (!fits) {
            return "argument " + std::to_string(i + 1) + " (" + method.parameterNames[i] + ") must be a string, null or undefined, not "
                + scriptKindOf(value);
        }
        converted.push_back(scriptValueFrom(value));
    }
    return std::nullopt;
}

// When a reason is returned, nothing has been filed or queued and neither promise function has
// been called; answering the script is left to the caller.
std::optional<std::string> ModuleHost::call(unsigned moduleIndex, unsigned methodIndex, JSCValue* resolve, JSCValue* reject, std::span<JSCValue* const> arguments)
{
    KELO_DCHECK(onRuntimeThread(), "calls come from the runtime's thread only");
    KELO_DCHECK(m_engine, "calls come only while the host is attached to an engine");
    if (moduleIndex >= m_modules.size() || methodIndex >= m_modules[moduleIndex].methods.size())
        return "no such method";
    const Module& module = m_modules[moduleIndex];
    const Method& method = module.methods[methodIndex];
    std::vector<ScriptValue> converted;
    if (auto problem = checkArguments(method, arguments, converted))
        return problem;

    // Ids start at 1 and are not reused, so a late task cannot hit another call's entry.
    auto id = ++m_lastId;
    m_pending.emplace(id, Pending { ValueRef::retain(resolve), ValueRef::retain(reject) });
    auto settlement = std::make_shared<Settlement>(this, id, m_thread);
    PromiseResolve onResolve = [settlement](ScriptValue value) {
        if (!settlement->settled.exchange(true))
            settlement->post(std::move(value));
    };
    PromiseReject onReject = [settlement](std::string code, std::string message) {
        if (!settlement->settled.exchange(true))
            settlement->post(std::nullopt, std::move(code), std::move(message));
    };
    // Captures copies and owners rather than references to the records, so the invoker and the
    // instance stay alive on the module's queue until the method has returned.
    module.queue->async([invoke = method.invoke, instance = module.instance, converted = std::move(converted),
                            onResolve = std::move(onResolve), onReject = std::move(onReject)]() mutable {
        invoke(instance.get(), std::move(converted), std::move(onResolve), std::move(onReject));
    });
    return std::nullopt;
}

void ModuleHost::settle(std::uint64_t id, std::optional<ScriptValue> resolved, std::string code, std::string message)
{
    KELO_DCHECK(onRuntimeThread(), "settlements run on the runtime's thread only");
    auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    Pending pending = std::move(found->second);
    m_pending.erase(found); // before calling: the continuation may make new calls
    JSCContext* context = m_engine->context();
    if (resolved) {
        // The temporaries behind `get()` live until the end of the full expression, so the raw
        // pointers stay valid throughout the engine's call.
        m_engine->call(pending.resolve.get(), { scriptValueTo(context, *resolved).get() });
    } else {
        m_engine->call(m_rejectWith.get(), { pending.reject.get(), m_engine->string(code).get(), m_engine->string(message).get() });
    }
}

} // namespace kelo::runtime
