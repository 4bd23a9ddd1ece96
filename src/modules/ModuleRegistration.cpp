// Registers the program's native modules while it loads, before main, in this order. Their
// instances, made later by the runtime, are made over the module services that main installs
// (ModuleServices.h).
#include "modules/NativeUtilsModule.h"
#include "modules/RNIpSecVpnModule.h"

namespace {

const bool registered = [] {
    kelo::runtime::registerModuleClass(kelo::modules::ipSecVpnModuleClass());
    kelo::runtime::registerModuleClass(kelo::modules::nativeUtilsModuleClass());
    return true;
}();

} // namespace
