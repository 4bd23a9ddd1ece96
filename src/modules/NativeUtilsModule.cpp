/*
 * Describes NativeUtils to the script runtime. Each exported member function is paired by hand in
 * nativeUtilsModuleClass with a descriptor whose text spells out the method name, the argument
 * types and labels in order, and last the promise's two callbacks. Building the class creates no
 * NativeUtils; that waits until the stored closure is called.
 */
#include "modules/NativeUtilsModule.h"

#include "modules/ModuleDeclarations.h"
#include "runtime/ModuleExport.h"

namespace kelo::modules {

using device::NativeUtils;
using runtime::MethodDescriptor;

namespace {

MethodDescriptor getDeviceIDDescriptor()
{
    return { "", "getDeviceID:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor getDeviceNameDescriptor()
{
    return { "", "getDeviceName:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor getPingDescriptor()
{
    // The resolver's label here is findEventsWithResolver, unlike the plain `resolver` of
    // measureLatency, so the two texts are not interchangeable.
    return { "", "getPing:(Text)address findEventsWithResolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor measureLatencyDescriptor()
{
    return { "", "measureLatency:(Text)address resolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor showNotificationDescriptor()
{
    return { "", "showNotification:(Text)title body:(Text)body resolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

} // namespace

// `create` is moved into the closure, which erases the type to shared_ptr<void>; the shared
// control block still destroys the object as what it was created as.
runtime::ModuleClass nativeUtilsModuleClass(std::function<std::shared_ptr<NativeUtils>()> create)
{
    return {
        "NativeUtils",
        classNameAsModuleName,
        requiresMainQueueSetup,
        nullptr, // no method queue of its own: the runtime makes one
        {
            runtime::exportMethod<&NativeUtils::getDeviceID>(getDeviceIDDescriptor),
            runtime::exportMethod<&NativeUtils::getDeviceName>(getDeviceNameDescriptor),
            runtime::exportMethod<&NativeUtils::getPing>(getPingDescriptor),
            runtime::exportMethod<&NativeUtils::measureLatency>(measureLatencyDescriptor),
            runtime::exportMethod<&NativeUtils::showNotification>(showNotificationDescriptor),
        },
        [create = std::move(create)] { return std::shared_ptr<void>(create()); },
    };
}

} // namespace kelo::modules
