// Native method signatures with any text. A signature that parses has one name per
// parameter, promise callbacks only as the last two (resolve, then reject), the script name
// its method name up to the first colon, and written out again part by part it parses to
// the same signature.
#include "runtime/MethodSignature.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelo::runtime;

namespace {

[[noreturn]] void fault(const char* what, std::string_view text)
{
    // The precision bounds the print because the view into the fuzzer's bytes has no terminating
    // zero.
    std::fprintf(stderr, "method signature: %s: \"%.*s\"\n", what, int(text.size()), text.data());
    std::abort();
}

// The spellings must be ones MethodSignature::parse accepts, since written() puts them into text
// that is parsed again. Without a default case, the compiler can warn of a new enumerator that has
// no spelling here.
const char* typeName(ParameterType type)
{
    switch (type) {
    case ParameterType::Text:
        return "Text";
    case ParameterType::PromiseResolve:
        return "PromiseResolve";
    case ParameterType::PromiseReject:
        return "PromiseReject";
    }
    return "?";
}

// "name:(Type)parameter ..." from the parsed parts; the bare name of a method without any.
std::string written(const MethodSignature& signature)
{
    if (signature.parameters.empty())
        return signature.methodName;
    std::string text;
    std::size_t from = 0;
    // Each round takes one part of the name up to and including its colon. With the name "a:b:",
    // two Text parameters and the names x and y, the first round gives "a:(Text)x" and moves from
    // to 2, and the second adds " b:(Text)y".
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        const auto colon = signature.methodName.find(':', from);
        if (colon == std::string::npos)
            return {};
        if (i)
            text += ' ';
        text += signature.methodName.substr(from, colon + 1 - from);
        text += std::string("(") + typeName(signature.parameters[i]) + ")" + signature.parameterNames[i];
        from = colon + 1;
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Derived before parsing, so that it also runs on text the parser refuses; the result is
    // compared only for a signature that parses.
    const auto scriptName = derivedScriptName(text);
    const auto signature = MethodSignature::parse(text);
    if (!signature) {
        if (signature.error().empty())
            fault("a refused signature has no error text", text);
        return 0;
    }

    const auto& s = *signature;
    if (s.methodName.empty())
        fault("a signature parsed to no method name", text);
    if (s.parameterNames.size() != s.parameters.size())
        fault("parameters and their names differ in number", text);
    for (const auto& name : s.parameterNames) {
        if (name.empty())
            fault("a parameter without a name", text);
    }
    // A name such as "a:b:" needs two parameters and must end in its colon. A name without colons
    // needs none, and its last character is free.
    const auto colons = std::size_t(std::ranges::count(s.methodName, ':'));
    if (colons != s.parameters.size() || (colons && s.methodName.back() != ':'))
        fault("the method name's parts are not one per parameter", text);

    const auto n = s.parameters.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The position is tested first, which keeps i + 1 inside the vector; the rejecter's test
        // below guards i - 1 with i > 0 in the same way.
        if (s.parameters[i] == ParameterType::PromiseResolve && !(i + 2 == n && s.parameters[i + 1] == ParameterType::PromiseReject))
            fault("a resolver that is not second to last, before a rejecter", text);
        if (s.parameters[i] == ParameterType::PromiseReject && !(i + 1 == n && i > 0 && s.parameters[i - 1] == ParameterType::PromiseResolve))
            fault("a rejecter that is not last, after a resolver", text);
    }
    const auto scriptParameters = s.scriptParameters();
    if (scriptParameters.size() != n - (s.isPromiseMethod() ? 2 : 0))
        fault("the script's parameters are not all but the callbacks", text);
    for (const auto type : scriptParameters) {
        if (type != ParameterType::Text)
            fault("a callback among the script's parameters", text);
    }

    // Without a colon, find gives npos and substr takes the whole name.
    if (scriptName != s.methodName.substr(0, s.methodName.find(':')))
        fault("the script name is not the method name up to its first colon", text);

    // The parsed parts are compared, not the text, so the input may be spelled differently from
    // what written() gives.
    const auto again = MethodSignature::parse(written(s));
    if (!again)
        fault("the signature written out again does not parse", text);
    if (again->methodName != s.methodName || again->parameters != s.parameters || again->parameterNames != s.parameterNames)
        fault("the signature written out again parses to another", text);
    return 0;
}
