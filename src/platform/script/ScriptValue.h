// Values that cross between native code and the script layer, and the promise callbacks
// through which a native module answers a script call.
//
// Guarantees
// - A ScriptValue is plain data: it may be made, copied and destroyed on any thread.
// - `PromiseResolve` and `PromiseReject` may be called from any thread, at any time, and
//   copied freely. The first call of either settles the script's promise; every later call
//   of either, for the same promise, does nothing.
// - In the script, none is `undefined`, a text a string, an integer a number, a dictionary
//   an object with the same keys in the same order; script null and undefined are none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelo::platform {

struct ScriptValue;
using ScriptArray = std::vector<ScriptValue>;
using ScriptDictionary = std::vector<std::pair<std::string, ScriptValue>>;

struct ScriptValue {
    // A script number is an integer when it is integral and fits, else a double.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, ScriptArray, ScriptDictionary> value;

    ScriptValue() = default;
    ScriptValue(bool b)
        : value(b)
    {
    }
    ScriptValue(std::int64_t i)
        : value(i)
    {
    }
    ScriptValue(int i)
        : value(std::int64_t(i))
    {
    }
    ScriptValue(double d)
        : value(d)
    {
    }
    ScriptValue(std::string s)
        : value(std::move(s))
    {
    }
    ScriptValue(const char* s)
        : value(std::string(s))
    {
    }
    ScriptValue(ScriptArray a)
        : value(std::move(a))
    {
    }
    ScriptValue(ScriptDictionary d)
        : value(std::move(d))
    {
    }

    bool isNone() const { return std::holds_alternative<std::monostate>(value); }
    // The entry under `key` of a dictionary, or null.
    const ScriptValue* find(std::string_view key) const;
    friend bool operator==(const ScriptValue&, const ScriptValue&);
};

// Fulfils the script's promise with the value (none fulfils it with undefined).
using PromiseResolve = std::function<void(ScriptValue)>;
// Rejects the script's promise with an error that carries the code and the message.
using PromiseReject = std::function<void(std::string code, std::string message)>;

inline const ScriptValue* ScriptValue::find(std::string_view key) const
{
    if (auto* dictionary = std::get_if<ScriptDictionary>(&value)) {
        for (auto& [name, entry] : *dictionary) {
            if (name == key)
                return &entry;
        }
    }
    return nullptr;
}

inline bool operator==(const ScriptValue& a, const ScriptValue& b)
{
    return a.value == b.value;
}

} // namespace kelo::platform
