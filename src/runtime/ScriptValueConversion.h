// Conversion between script values and ScriptValue, on the runtime's thread.
//
// Script to native: undefined and null are none; a number is an integer when integral and
// in range, else a double; arrays and plain objects convert element by element (an
// object's enumerable properties, in order); functions, symbols and anything nested deeper
// than 64 levels are none. An array longer than `arrayLimit` (a sparse one may claim billions
// of elements) is not converted: ScriptValueTooLarge is thrown before anything is reserved,
// which a native function turns into an error the script sees (ScriptEngine::function).
// Native to script is the inverse: none is undefined.
#pragma once

#include "platform/script/ScriptValue.h"
#include "runtime/JavaScriptCore.h"

#include <cstddef>
#include <stdexcept>

namespace kelo::runtime {

inline constexpr std::size_t arrayLimit = 100'000;

struct ScriptValueTooLarge : std::length_error {
    using std::length_error::length_error;
};

platform::ScriptValue scriptValueFrom(JSCValue*);
ValueRef scriptValueTo(JSCContext*, const platform::ScriptValue&);

// The kind of a script value, as people call it in error messages: "a string", "a number"...
const char* scriptKindOf(JSCValue*);

} // namespace kelo::runtime
