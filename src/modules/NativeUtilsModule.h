// NativeUtils as a module of the script runtime: its declarations and exported methods.
#pragma once

#include "device/NativeUtils.h"
#include "modules/ModuleServices.h"
#include "runtime/ModuleRegistry.h"

#include <functional>
#include <memory>

namespace kelo::modules {

// The module class; `create` makes the one instance: by default over the installed module
// services (ModuleServices.h), which must be in place by then; tests pass one that reads fixtures.
runtime::ModuleClass nativeUtilsModuleClass(std::function<std::shared_ptr<device::NativeUtils>()> create = [] {
    return std::make_shared<device::NativeUtils>(installedModuleServices().openIcmpSocket);
});

} // namespace kelo::modules
