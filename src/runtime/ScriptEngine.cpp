#include "runtime/ScriptEngine.h"

#include <cstdio>

namespace kelo::runtime {

std::unique_ptr<ScriptEngine> ScriptEngine::create()
{
    return std::unique_ptr<ScriptEngine>(new ScriptEngine(Ref<JSCContext>::adopt(jsc_context_new())));
}

ScriptEngine::ScriptEngine(Ref<JSCContext> context)
    : m_context(std::move(context))
{
}

std::optional<ValueRef> ScriptEngine::evaluate(std::string_view code, const std::string& sourceURL)
{
    return takeResult(jsc_context_evaluate_with_source_uri(m_context.get(), code.data(), gssize(code.size()), sourceURL.c_str(), 1));
}

std::optional<ValueRef> ScriptEngine::call(JSCValue* function, std::initializer_list<JSCValue*> arguments)
{
    // Holds the function for the whole call: the call may drop the script's last reference to it.
    auto held = ValueRef::retain(function);
    return takeResult(jsc_value_function_callv(held.get(), guint(arguments.size()), const_cast<JSCValue**>(arguments.begin())));
}

std::optional<ValueRef> ScriptEngine::takeResult(JSCValue* result)
{
    auto value = ValueRef::adopt(result);
    JSCException* exception = jsc_context_get_exception(m_context.get());
    if (!exception)
        return value;
    char* report = jsc_exception_report(exception);
    std::fprintf(stderr, "%s\n", report);
    g_free(report);
    jsc_context_clear_exception(m_context.get());
    return std::nullopt;
}

ValueRef ScriptEngine::function(const char* name, NativeFunction body)
{
    struct Data {
        NativeFunction body;
        JSCContext* context; // the function cannot outlive its context
    };
    using Callback = JSCValue* (*)(GPtrArray*, gpointer);
    Callback trampoline = [](GPtrArray* arguments, gpointer data) -> JSCValue* {
        auto& [body, context] = *static_cast<Data*>(data);
        // No exception may unwind through the engine: the script gets it as an error of its own.
        try {
            auto result = body(std::span(reinterpret_cast<JSCValue* const*>(arguments->pdata), arguments->len));
            // Hand our reference to the caller; a null result would reach the script as null.
            return result ? static_cast<JSCValue*>(g_object_ref(result.get())) : jsc_value_new_undefined(context);
        } catch (const std::exception& error) {
            jsc_context_throw(context, error.what());
        } catch (...) {
            jsc_context_throw(context, "a native function failed");
        }
        return jsc_value_new_undefined(context);
    };
    return ValueRef::adopt(jsc_value_new_function_variadic(m_context.get(), name, G_CALLBACK(trampoline),
        new Data { std::move(body), m_context.get() }, [](gpointer data) { delete static_cast<Data*>(data); },
        JSC_TYPE_VALUE));
}

void ScriptEngine::throwError(const std::string& message)
{
    jsc_context_throw(m_context.get(), message.c_str());
}

ValueRef ScriptEngine::string(std::string_view text)
{
    return newString(m_context.get(), text);
}

ValueRef ScriptEngine::number(double value)
{
    return ValueRef::adopt(jsc_value_new_number(m_context.get(), value));
}

} // namespace kelo::runtime
