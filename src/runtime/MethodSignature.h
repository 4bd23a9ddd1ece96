// Reading a native method signature: the method's name, its parameter types, and the
// script name derived from it. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::runtime {

enum class ParameterType {
    Text,
    PromiseResolve,
    PromiseReject,
};

struct MethodSignature {
    std::string methodName; // the name parts with their colons: "getPing:findEventsWithResolver:rejecter:"
    std::vector<ParameterType> parameters;
    std::vector<std::string> parameterNames; // one per parameter

    // "name:(Type)parameter more:(Type)parameter ..."; white space separates the parts.
    [[nodiscard]] static std::expected<MethodSignature, std::string> parse(std::string_view);

    bool isPromiseMethod() const;
    // The parameters the script passes: all of them but the promise callbacks.
    std::vector<ParameterType> scriptParameters() const;
};

// The signature up to its first colon, with surrounding white space trimmed.
std::string derivedScriptName(std::string_view nativeSignature);

} // namespace kelo::runtime
