// Registers the program's native modules while it loads, before main, in this order.
#include "modules/NativeUtilsModule.h"
#include "modules/RNIpSecVpnModule.h"

namespace {

const bool registered = [] {
    kelo::runtime::registerModuleClass(kelo::modules::ipSecVpnModuleClass());
    kelo::runtime::registerModuleClass(kelo::modules::nativeUtilsModuleClass());
    return true;
}();

} // namespace
