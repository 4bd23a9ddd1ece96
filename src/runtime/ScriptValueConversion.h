// Conversion between script values and ScriptValue, on the runtime's thread.
//
// Script to native: undefined and null are none; a number is an integer when integral and
// in range, else a double; arrays and plain objects convert element by element (an
// object's enumerable properties, in order); functions, symbols and anything nested deeper
// than 64 levels are none. Native to script is the inverse: none is undefined.
#pragma once

#include "platform/script/ScriptValue.h"
#include "runtime/JavaScriptCore.h"

namespace kelo::runtime {

platform::ScriptValue scriptValueFrom(JSCValue*);
ValueRef scriptValueTo(JSCContext*, const platform::ScriptValue&);

// The kind of a script value, as people call it in error messages: "a string", "a number"...
const char* scriptKindOf(JSCValue*);

} // namespace kelo::runtime
