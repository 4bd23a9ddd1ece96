// Building a module class's exported-method table from its C++ member functions.
//
//   exportMethod<&NativeUtils::getDeviceID>(&NativeUtilsExports::getDeviceIDDescriptor)
//
// makes the invoker that converts the checked script arguments to the member function's
// parameter types, and records those types so that registration can check them against
// the descriptor's signature. A parameter of type std::optional<std::string> is a Text.
#pragma once

#include "runtime/ModuleRegistry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kelo::runtime {

template<typename T>
struct ScriptParameter;

template<>
struct ScriptParameter<std::optional<std::string>> {
    static constexpr ParameterType type = ParameterType::Text;
    // The runtime has checked the kind: a string, or none for script null and undefined.
    static std::optional<std::string> from(ScriptValue&& value)
    {
        if (auto* text = std::get_if<std::string>(&value.value))
            return std::move(*text);
        return std::nullopt;
    }
};

namespace detail {

template<typename>
struct MemberFunction;

template<typename Module, typename... Parameters>
struct MemberFunction<void (Module::*)(Parameters...)> {
    static_assert(sizeof...(Parameters) >= 2, "an exported method ends with its resolve and reject callbacks");
    static constexpr std::size_t scriptArity = sizeof...(Parameters) - 2;
    template<std::size_t I>
    using Parameter = std::decay_t<std::tuple_element_t<I, std::tuple<Parameters...>>>;

    template<auto Method, std::size_t... I>
    static void call(void* module, std::vector<ScriptValue>& arguments, PromiseResolve&& resolve, PromiseReject&& reject,
        std::index_sequence<I...>)
    {
        static_assert(std::is_same_v<Parameter<scriptArity>, PromiseResolve>);
        static_assert(std::is_same_v<Parameter<scriptArity + 1>, PromiseReject>);
        (static_cast<Module*>(module)->*Method)(
            ScriptParameter<Parameter<I>>::from(std::move(arguments[I]))..., std::move(resolve), std::move(reject));
    }

    template<std::size_t... I>
    static std::vector<ParameterType> types(std::index_sequence<I...>)
    {
        return { ScriptParameter<Parameter<I>>::type..., ParameterType::PromiseResolve, ParameterType::PromiseReject };
    }
};

} // namespace detail

template<auto Method>
ExportedMethod exportMethod(MethodDescriptor (*descriptor)())
{
    using Function = detail::MemberFunction<decltype(Method)>;
    using Indices = std::make_index_sequence<Function::scriptArity>;
    return ExportedMethod {
        descriptor,
        [](void* module, std::vector<ScriptValue> arguments, PromiseResolve resolve, PromiseReject reject) {
            Function::template call<Method>(module, arguments, std::move(resolve), std::move(reject), Indices {});
        },
        Function::types(Indices {}),
    };
}

} // namespace kelo::runtime
