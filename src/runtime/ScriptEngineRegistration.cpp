// Registers the script engine as its module loads (or, linked in, before main), with
// JavaScriptCore's process-wide start-up as its preparation: the module's loading thread does
// it before the main thread starts the first runtime.
#include "runtime/BridgeCore.h"

namespace {

const bool registered = [] {
    kelo::runtime::registerScriptEngine([](kelo::runtime::BridgeEngine::Bundle bundle, std::optional<std::filesystem::path> bundlePath)
                                            -> std::shared_ptr<kelo::runtime::BridgeEngine> {
        return kelo::runtime::BridgeCore::start(bundle, std::move(bundlePath));
    }, [] { JSC::initialize(); });
    return true;
}();

} // namespace
