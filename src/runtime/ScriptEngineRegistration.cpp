// Registers the script engine as its module loads (or, linked in, before main).
#include "runtime/BridgeCore.h"

namespace {

const bool registered = [] {
    kelo::runtime::registerScriptEngine([](kelo::runtime::BridgeEngine::Bundle bundle, std::optional<std::filesystem::path> bundlePath)
                                            -> std::shared_ptr<kelo::runtime::BridgeEngine> {
        return kelo::runtime::BridgeCore::start(bundle, std::move(bundlePath));
    });
    return true;
}();

} // namespace
