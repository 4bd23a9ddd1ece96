/*
 * Reads the text that declares a method and splits it into the method's name, its parameter types
 * and their names. parse cuts the text at white space, checks the shape and type of each part and
 * then the place of the promise callbacks; a broken rule comes back as an error text.
 * scriptParameters and derivedScriptName give the script's side: the parameters without the
 * callbacks, and the name up to the first colon.
 */
#include "runtime/MethodSignature.h"

#include "platform/error/Try.h"

#include <array>
#include <utility>

namespace kelo::runtime {

namespace {

constexpr std::string_view whiteSpace = " \t\r\n";

std::string_view trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

[[nodiscard]] std::expected<ParameterType, std::string> parameterType(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, ParameterType>, 3> types { {
        { "Text", ParameterType::Text },
        { "PromiseResolve", ParameterType::PromiseResolve },
        { "PromiseReject", ParameterType::PromiseReject },
    } };
    for (auto [typeName, type] : types) {
        if (typeName == name)
            return type;
    }
    return std::unexpected("unknown parameter type \"" + std::string(name) + "\"");
}

} // namespace

// "save:(Text)name done:(PromiseResolve)r fail:(PromiseReject)j" gives the name "save:done:fail:"
// and three parameters. Since parts end at white space, "a:(Text) b" fails: its first part has
// nothing after the bracket.
std::expected<MethodSignature, std::string> MethodSignature::parse(std::string_view text)
{
    MethodSignature signature;
    std::string_view rest = trimmed(text);
    if (rest.empty())
        return std::unexpected("empty signature");
    while (!rest.empty()) {
        auto end = rest.find_first_of(whiteSpace);
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : trimmed(rest.substr(end));

        // A part is "name:(Type)parameter", or a bare "name" for a method without parameters.
        auto colon = part.find(':');
        if (colon == std::string_view::npos) {
            // A bare name has to be the entire text: "ping" passes, "ping a:(Text)b" does not.
            if (!signature.methodName.empty() || !rest.empty())
                return std::unexpected("part \"" + std::string(part) + "\" has no colon");
            signature.methodName = part;
            break;
        }
        auto open = colon + 1, close = part.find(')', open);
        if (colon == 0 || open >= part.size() || part[open] != '(' || close == std::string_view::npos
            || close + 1 >= part.size())
            return std::unexpected("part \"" + std::string(part) + "\" is not name:(Type)parameter");
        auto type = KELO_TRY(parameterType(trimmed(part.substr(open + 1, close - open - 1))));
        signature.methodName.append(part.substr(0, colon + 1));
        signature.parameters.push_back(type);
        signature.parameterNames.emplace_back(part.substr(close + 1));
    }

    // Promise callbacks come last, resolve then reject, or not at all.
    const auto& p = signature.parameters;
    // For Text, PromiseResolve, PromiseReject the tail starts at index 3 - 2 = 1, so the callbacks
    // at 1 and 2 pass. A lone callback, or a second pair before the last, fails.
    for (std::size_t i = 0; i < p.size(); ++i) {
        bool isCallback = p[i] != ParameterType::Text;
        bool inTail = signature.isPromiseMethod() && i + 2 >= p.size();
        if (isCallback && !inTail)
            return std::unexpected("promise callbacks must be the last two parameters, resolve then reject");
    }
    return signature;
}

bool MethodSignature::isPromiseMethod() const
{
    auto n = parameters.size();
    return n >= 2 && parameters[n - 2] == ParameterType::PromiseResolve && parameters[n - 1] == ParameterType::PromiseReject;
}

std::vector<ParameterType> MethodSignature::scriptParameters() const
{
    return { parameters.begin(), parameters.end() - (isPromiseMethod() ? 2 : 0) };
}

std::string derivedScriptName(std::string_view nativeSignature)
{
    // "save:(Text)name" gives "save". Without a colon, find returns npos and substr takes the
    // entire text, so "ping" stays "ping".
    return std::string(trimmed(nativeSignature.substr(0, nativeSignature.find(':'))));
}

} // namespace kelo::runtime
