/*
 * Collects module classes in one list and aborts the process on a class with an unusable method
 * signature, so the signatures read back from the list have already parsed.
 */
#include "runtime/ModuleRegistry.h"

#include <cstdio>
#include <cstdlib>

namespace kelo::runtime {

namespace {

// A local static is built on first use, so static initialisers elsewhere can register whatever the
// order in which files are initialised.
std::vector<ModuleClass>& registry()
{
    static std::vector<ModuleClass> classes;
    return classes;
}

[[noreturn]] void rejectClass(const ModuleClass& moduleClass, std::string_view signature, const std::string& why)
{
    std::fprintf(stderr, "module %s: method \"%.*s\": %s\n", moduleClass.className.c_str(), int(signature.size()),
        signature.data(), why.c_str());
    std::abort();
}

} // namespace

void registerModuleClass(ModuleClass moduleClass)
{
    for (const auto& method : moduleClass.exportedMethods) {
        auto descriptor = method.descriptor();
        auto signature = MethodSignature::parse(descriptor.nativeSignature);
        if (!signature)
            rejectClass(moduleClass, descriptor.nativeSignature, signature.error());
        if (descriptor.synchronous != 0 || !signature->isPromiseMethod())
            rejectClass(moduleClass, descriptor.nativeSignature, "only asynchronous promise methods can be exported");
        // Compares the types in order and number: a signature with one Text fails against an
        // invoker that takes two.
        if (signature->parameters != method.invokerParameters)
            rejectClass(moduleClass, descriptor.nativeSignature, "the signature does not match the native method's parameters");
    }
    registry().push_back(std::move(moduleClass));
}

const std::vector<ModuleClass>& registeredModuleClasses()
{
    return registry();
}

} // namespace kelo::runtime
