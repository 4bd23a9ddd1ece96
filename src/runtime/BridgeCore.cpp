/*
 * Runs the script engine on a thread of its own and starts it in steps split between two threads.
 * The new thread builds the engine and reads the bundle, while the main run loop creates the
 * modules that need the main thread; modulesCreated then creates the rest, runs the bundle and
 * serves the held requests. Requests reach the script through the prelude's entry object, and the
 * script answers through the native object, whose functions find the callback by tag or id in
 * m_roots or m_evaluations.
 */
#include "runtime/BridgeCore.h"

#include "platform/check/Check.h"
#include "platform/runloop/RunLoop.h"
#include "runtime/Prelude.h"
#include "runtime/ScriptValueConversion.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kelo::runtime {

using platform::ScriptArray;

std::shared_ptr<BridgeCore> BridgeCore::start(Bundle bundle, std::optional<std::filesystem::path> bundlePath)
{
    static std::once_flag engineProcessSetUp;
    // This has to come before the first engine object, hence before the thread starts; the flag
    // makes it happen once even with several bridges in the process.
    std::call_once(engineProcessSetUp, [] { WTF::initializeMainThread(); });

    std::shared_ptr<BridgeCore> core(new BridgeCore(bundle, std::move(bundlePath)));
    BridgeCore* raw = core.get();
    // Raw pointers are enough, because the destructor stops the thread before the object goes. A
    // shared pointer held by the thread would keep that destructor from running.
    core->m_thread = ScriptThread::start([raw] { raw->setUp(); }, [raw] { raw->tearDown(); });
    core->m_modules.setThread(core->m_thread);
    // The weak pointer lets the core go before the main loop gets here; then nothing is created.
    // Posting modulesCreated from this task keeps the bundle from running before the main-thread
    // modules exist.
    platform::RunLoop::main().post([weak = std::weak_ptr(core)] {
        auto core = weak.lock();
        if (!core)
            return;
        core->m_modules.createInstances(true);
        core->m_thread->post([raw = core.get()] { raw->modulesCreated(); });
    });
    return core;
}

BridgeCore::BridgeCore(Bundle bundle, std::optional<std::filesystem::path> bundlePath)
    : m_bundle(bundle)
    , m_bundlePath(std::move(bundlePath))
    , m_modules(registeredModuleClasses())
{
}

BridgeCore::~BridgeCore()
{
    // Stops the runtime's thread after its tear-down, before anything it uses goes. A
    // settlement on another thread may hold the thread a moment longer; it must not be the
    // one that stops it while this object is already half gone.
    m_thread->stop();
}

void BridgeCore::setUp()
{
    m_engine = ScriptEngine::create();
    m_timers = std::make_unique<ScriptTimers>(*m_engine);
    auto prelude = m_engine->evaluate(preludeSource, "kelo://prelude.js");
    // The prelude evaluates to a function. Called with the native object, it returns the entry
    // object whose functions callEntry looks up by name.
    auto entry = prelude ? m_engine->call(prelude->get(), { makeNativeObject().get() }) : std::nullopt;
    if (!entry)
        fatalError("the script runtime could not set itself up");
    m_entry = std::move(*entry);
    m_modules.attach(*m_engine, ValueRef::adopt(jsc_value_object_get_property(m_entry.get(), "rejectWith")));
    // The global object keeps the callback from here on; no wrapper of ours needs to.
    auto unhandledRejection = ValueRef::adopt(jsc_value_object_get_property(m_entry.get(), "unhandledRejection"));
    JSGlobalContextSetUnhandledRejectionCallback(jscContextGetJSContext(m_engine->context()),
        const_cast<OpaqueJSValue*>(jscValueGetJSValue(unhandledRejection.get())), nullptr);

    if (m_bundle == Bundle::None)
        return;
    if (!m_bundlePath)
        fatalError("there is no bundle to run: main.jsbundle is missing from the application's resources");
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(m_bundlePath->c_str(), &contents, &length, &error)) {
        std::string reason = error->message;
        g_error_free(error);
        fatalError("cannot read the bundle " + m_bundlePath->string() + ": " + reason);
    }
    // The length is passed so that a NUL byte in the file does not cut the source short. The text
    // is kept for modulesCreated, which runs it once the modules exist.
    m_bundleSource.emplace(contents, length);
    g_free(contents);
}

// What may hold script values or refer to the engine goes before the engine itself, on the thread
// that used it. Held requests and unanswered evaluations are dropped without their callbacks being
// called.
void BridgeCore::tearDown()
{
    KELO_DCHECK_ON(*m_thread);
    m_waiting.clear();
    m_roots.clear();
    m_evaluations.clear();
    m_timers.reset();
    m_entry = {};
    m_modules.attach(*m_engine, {});
    m_engine.reset();
}

// Builds the object through which the prelude reaches native code. Its functions capture `this`
// and read the members when they are called; a call with an unexpected number of arguments does
// nothing and returns an empty value.
ValueRef BridgeCore::makeNativeObject()
{
    auto& engine = *m_engine;
    JSCContext* context = engine.context();
    auto native = ValueRef::adopt(jsc_value_new_object(context, nullptr, nullptr));
    auto set = [&](const char* name, ScriptEngine::NativeFunction body) {
        jsc_value_object_set_property(native.get(), name, engine.function(name, std::move(body)).get());
    };
    auto integer = [](JSCValue* value) { return jsc_value_to_int32(value); };

    set("print", [](auto arguments) {
        if (arguments.size() == 2) {
            char* text = jsc_value_to_string(arguments[1]);
            std::fprintf(stderr, "%s\n", text);
            g_free(text);
        }
        return ValueRef();
    });
    set("setTimer", [this, integer](auto arguments) {
        if (arguments.size() != 3 || !jsc_value_is_function(arguments[0]))
            return ValueRef();
        // The script gives the delay in milliseconds.
        int id = m_timers->add(arguments[0], std::chrono::duration<double, std::milli>(jsc_value_to_double(arguments[1])),
            jsc_value_to_boolean(arguments[2]));
        return m_engine->number(id);
    });
    set("clearTimer", [this, integer](auto arguments) {
        if (arguments.size() == 1)
            m_timers->clear(integer(arguments[0]));
        return ValueRef();
    });
    set("call", [this, integer](auto arguments) {
        if (arguments.size() < 4)
            return ValueRef();
        // The first four arguments are fixed and the rest are passed on as a span: of six, the
        // last two. A problem goes back to the script as a string, success as an empty value.
        auto problem = m_modules.call(unsigned(integer(arguments[0])), unsigned(integer(arguments[1])), arguments[2], arguments[3], arguments.subspan(4));
        return problem ? m_engine->string(*problem) : ValueRef();
    });
    set("commit", [this, integer](auto arguments) {
        if (arguments.size() != 2)
            return ValueRef();
        auto root = m_roots.find(integer(arguments[0]));
        auto tree = Element::fromScript(scriptValueFrom(arguments[1]));
        if (root != m_roots.end() && tree)
            root->second(std::move(*tree));
        return ValueRef();
    });
    set("evaluated", [this, integer](auto arguments) {
        if (arguments.size() != 3)
            return ValueRef();
        auto found = m_evaluations.find(integer(arguments[0]));
        if (found == m_evaluations.end())
            return ValueRef();
        // The callback leaves the map before it is called, so a second report for the same id
        // finds nothing and an evaluation is answered at most once.
        auto done = std::move(found->second);
        m_evaluations.erase(found);
        auto text = std::get<std::string>(scriptValueFrom(arguments[2]).value);
        if (jsc_value_to_boolean(arguments[1]))
            done(std::move(text));
        else
            done(std::unexpected(std::move(text)));
        return ValueRef();
    });
    jsc_value_object_set_property(native.get(), "modules", scriptValueTo(context, m_modules.description()).get());
    return native;
}

void BridgeCore::modulesCreated()
{
    KELO_DCHECK_ON(*m_thread);
    m_modules.createInstances(false);
    if (m_bundleSource) {
        m_engine->evaluate(*m_bundleSource, m_bundlePath->string());
        m_bundleSource.reset();
    }
    // The result of running the bundle is not looked at, so requests are served even after a
    // bundle that failed.
    m_ready = true;
    auto waiting = std::move(m_waiting);
    for (auto& work : waiting)
        work(*this);
}

// m_ready and m_waiting are touched on the runtime's thread alone and need no lock, which is why a
// call from that thread goes through post as well.
void BridgeCore::whenReady(std::move_only_function<void(BridgeCore&)> work)
{
    m_thread->post([this, work = std::move(work)]() mutable {
        KELO_DCHECK_ON(*m_thread);
        if (m_ready)
            work(*this);
        else
            m_waiting.push_back(std::move(work));
    });
}

std::optional<ValueRef> BridgeCore::callEntry(const char* name, std::initializer_list<JSCValue*> arguments)
{
    KELO_DCHECK_ON(*m_thread);
    auto function = ValueRef::adopt(jsc_value_object_get_property(m_entry.get(), name));
    return m_engine->call(function.get(), arguments);
}

int BridgeCore::runApplication(std::string componentName, std::optional<ScriptValue> properties, Bridge::RenderCallback onRender)
{
    // The first root gets tag 1. The counter is atomic because it is raised on the caller's
    // thread, unlike m_lastEvaluation, which is raised on the runtime's.
    int tag = ++m_lastRootTag;
    whenReady([tag, componentName = std::move(componentName), properties = std::move(properties), onRender = std::move(onRender)](
                  BridgeCore& core) mutable {
        // In the map before the script is called, since a commit whose tag is not found there is
        // dropped, and that could be the first tree.
        core.m_roots.emplace(tag, std::move(onRender));
        auto props = scriptValueTo(core.m_engine->context(), properties.value_or(ScriptValue()));
        // A component that throws while it renders is reported like any script exception; a
        // name the bundle never registered leaves a root that can never show anything.
        auto ran = core.callEntry("runApplication", { core.m_engine->number(tag).get(), core.m_engine->string(componentName).get(), props.get() });
        if (ran && !jsc_value_to_boolean(ran->get()))
            core.fatalError("the bundle registers no component named \"" + componentName + "\"");
    });
    return tag;
}

void BridgeCore::dispatchEvent(int rootTag, int handler, ScriptArray arguments)
{
    whenReady([rootTag, handler, arguments = std::move(arguments)](BridgeCore& core) {
        auto& engine = *core.m_engine;
        auto list = scriptValueTo(engine.context(), arguments);
        core.callEntry("dispatchEvent", { engine.number(rootTag).get(), engine.number(handler).get(), list.get() });
    });
}

void BridgeCore::evaluate(std::string expression, std::move_only_function<void(Bridge::EvaluationResult)> done)
{
    whenReady([expression = std::move(expression), done = std::move(done)](BridgeCore& core) mutable {
        int id = ++core.m_lastEvaluation;
        core.m_evaluations.emplace(id, std::move(done));
        auto& engine = *core.m_engine;
        if (!core.callEntry("evaluate", { engine.number(id).get(), engine.string(expression).get() })) {
            // The script may have answered through "evaluated" before the call failed. The entry
            // is then gone, and the callback must not be called again.
            if (auto found = core.m_evaluations.find(id); found != core.m_evaluations.end()) {
                auto failed = std::move(found->second);
                core.m_evaluations.erase(found);
                failed(std::unexpected(std::string("the expression could not be evaluated")));
            }
        }
    });
}

void BridgeCore::fatalError(const std::string& message)
{
    // _Exit runs no destructors or exit handlers, which could collide with threads still running.
    // It need not flush streams either, so that is done first.
    std::fprintf(stderr, "kelo: %s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace kelo::runtime
