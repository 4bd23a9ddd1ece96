// The registry of native module classes that the script runtime exposes to the bundle.
//
// Guarantees
// - Module classes register while the program loads, before `main` (from static
//   initialisers in one translation unit, so their order is the order of registration),
//   and the registry is read-only once any runtime exists.
// - Every method of a module runs on that module's method queue: the queue the class
//   names, or else a serial queue of its own that the runtime makes. Methods of one module
//   therefore run one at a time in call order; different modules run independently.
// - A module's script name is its class name when the declared module name is empty. A
//   method's script name is its declared script name, or when that is empty the native
//   signature up to its first colon, trimmed.
// - A call whose arguments do not match the signature (count, or a kind that cannot be
//   converted) is answered by the runtime with a rejected promise and never reaches the
//   module.
//
// Failure: registering a class with a method that is not an asynchronous promise method
// (the only kind this runtime calls), whose signature cannot be parsed, or whose signature
// does not match its invoker, aborts the program at load time, before `main`: it is a
// programming error that must never ship.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/script/ScriptValue.h"
#include "runtime/MethodSignature.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::runtime {

using platform::PromiseReject;
using platform::PromiseResolve;
using platform::ScriptValue;

// One exported method, as the module class declares it.
struct MethodDescriptor {
    std::string_view scriptName; // empty: derived from the native signature
    // Each name part followed by its parameter's type and name, e.g.
    // "getPing:(Text)address findEventsWithResolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject".
    // Types: Text (a string, or absent for script null/undefined), PromiseResolve and
    // PromiseReject, which must be the last two and make the method a promise method.
    std::string_view nativeSignature;
    std::uint8_t synchronous; // 0: asynchronous
};

// Calls the native method on the module instance with arguments already checked against
// the signature (one per script parameter, in order).
using MethodInvoker = std::function<void(void* module, std::vector<ScriptValue> arguments, PromiseResolve, PromiseReject)>;

struct ExportedMethod {
    MethodDescriptor (*descriptor)();
    MethodInvoker invoke;
    std::vector<ParameterType> invokerParameters; // checked against the signature at registration
};

struct ModuleClass {
    std::string className;
    std::string (*moduleName)();
    bool (*requiresMainQueueSetup)();
    std::shared_ptr<platform::DispatchQueue> (*methodQueue)(); // null: the runtime makes one
    std::vector<ExportedMethod> exportedMethods;
    std::function<std::shared_ptr<void>()> create; // the class's plain initialisation
};

void registerModuleClass(ModuleClass);
const std::vector<ModuleClass>& registeredModuleClasses();

} // namespace kelo::runtime
