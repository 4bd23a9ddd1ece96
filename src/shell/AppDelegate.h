// The application's delegate, named by the main interface file. It owns the process's one
// script runtime and tells the runtime where the bundle is. Made by name, it takes the
// platform services from those main installed (modules/ModuleServices.h), as the runtime's
// modules do. Main thread only.
#pragma once

#include "platform/app/ApplicationDelegate.h"
#include "runtime/Bridge.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace kelo::shell {

class AppDelegate : public platform::ApplicationDelegate, public runtime::BridgeDelegate {
public:
    void awakeFromNib() override;
    runtime::Bridge* bridge() const { return m_bridge.get(); }

    std::optional<std::filesystem::path> sourceURLForBridge(runtime::Bridge&) override;

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    // The version, and this device's name and ID (the screen leaves them to About).
    platform::AboutInformation about() const override;

private:
    std::unique_ptr<runtime::Bridge> m_bridge;
};

} // namespace kelo::shell
