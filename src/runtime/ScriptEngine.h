// One JavaScript context and the runtime's ways of running script in it.
//
// Guarantees
// - Made and used on one thread only (the runtime's), after that thread's run loop exists:
//   the engine's garbage-collection timers attach to the thread-default main context when
//   the context is made.
// - `evaluate` and `call` never let a script exception escape: it is reported on standard
//   error with file, line, column and stack, and the result is none.
// - A native function keeps what it captured for as long as the script can reach it.
#pragma once

#include "runtime/JavaScriptCore.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelo::runtime {

class ScriptEngine {
public:
    [[nodiscard]] static std::unique_ptr<ScriptEngine> create();

    JSCContext* context() const { return m_context.get(); }

    std::optional<ValueRef> evaluate(std::string_view code, const std::string& sourceURL);
    std::optional<ValueRef> call(JSCValue* function, std::initializer_list<JSCValue*> arguments);

    // A script function backed by native code. It returns the result (null for undefined),
    // or throws into the script with `throwError`; a C++ exception it lets out reaches the
    // script as an error with the exception's message, never the engine.
    using NativeFunction = std::function<ValueRef(std::span<JSCValue* const> arguments)>;
    ValueRef function(const char* name, NativeFunction);
    void throwError(const std::string& message);

    ValueRef string(std::string_view);
    ValueRef number(double);

private:
    explicit ScriptEngine(Ref<JSCContext>);
    std::optional<ValueRef> takeResult(JSCValue* result);

    Ref<JSCContext> m_context;
};

} // namespace kelo::runtime
