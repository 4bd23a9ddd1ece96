/*
 * Describes RNIpSecVpn to the script runtime, as a table that ties each exported member function
 * to the descriptor text for its signature. Calls that take script arguments list them first;
 * every descriptor ends with the resolve and reject callbacks through which a result can go back.
 * The instance comes from the `create` closure, so the class can be built before the module
 * services are installed.
 */
#include "modules/RNIpSecVpnModule.h"

#include "modules/ModuleDeclarations.h"
#include "runtime/ModuleExport.h"

namespace kelo::modules {

using runtime::MethodDescriptor;
using vpn::RNIpSecVpn;

namespace {

MethodDescriptor connectDescriptor()
{
    // The two adjacent literals join into one string; the space that ends the first keeps the
    // password argument apart from the next label.
    return { "", "connect:(Text)address username:(Text)username password:(Text)password "
                 "findEventsWithResolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor disconnectDescriptor()
{
    return { "", "disconnect:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor getStatusDescriptor()
{
    return { "", "getStatus:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor removeDescriptor()
{
    return { "", "remove:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor getSavedProfileDescriptor()
{
    return { "", "getSavedProfile:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor connectSavedDescriptor()
{
    // Unlike connect, this takes no address or credentials from the script, only the promise
    // callbacks.
    return { "", "connectSaved:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

MethodDescriptor getLastFailureDescriptor()
{
    return { "", "getLastFailure:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

} // namespace

// Nothing is called on `create` here: the default one aborts the process if the services are not
// yet installed, so it has to run after start-up wiring. A new exported method needs both a
// descriptor above and an entry in this list.
runtime::ModuleClass ipSecVpnModuleClass(std::function<std::shared_ptr<RNIpSecVpn>()> create)
{
    return {
        "RNIpSecVpn",
        classNameAsModuleName,
        requiresMainQueueSetup,
        nullptr, // no method queue of its own: the runtime makes one
        {
            runtime::exportMethod<&RNIpSecVpn::connect>(connectDescriptor),
            runtime::exportMethod<&RNIpSecVpn::disconnect>(disconnectDescriptor),
            runtime::exportMethod<&RNIpSecVpn::getStatus>(getStatusDescriptor),
            runtime::exportMethod<&RNIpSecVpn::remove>(removeDescriptor),
            runtime::exportMethod<&RNIpSecVpn::getSavedProfile>(getSavedProfileDescriptor),
            runtime::exportMethod<&RNIpSecVpn::connectSaved>(connectSavedDescriptor),
            runtime::exportMethod<&RNIpSecVpn::getLastFailure>(getLastFailureDescriptor),
        },
        [create = std::move(create)] { return std::shared_ptr<void>(create()); },
    };
}

} // namespace kelo::modules
