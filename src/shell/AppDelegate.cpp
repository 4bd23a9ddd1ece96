/*
 * Creates the script runtime once the interface file is loaded, answers the runtime's question for
 * the bundle's location, and puts together the About text from the version, the host's name and
 * the device ID.
 */
#include "shell/AppDelegate.h"

#include "device/NativeUtils.h"
#include "modules/ModuleServices.h"
#include "platform/app/Application.h"
#include "platform/hardware/Host.h"
#include "shell/CommandLine.h"

namespace kelo::shell {
namespace {

const platform::InterfaceClassRegistration<AppDelegate> registration("AppDelegate");

} // namespace

void AppDelegate::awakeFromNib()
{
    ApplicationDelegate::awakeFromNib();
    // Until this has run, bridge() returns null.
    m_bridge = runtime::Bridge::create(*this, nullptr);
}

std::optional<std::filesystem::path> AppDelegate::sourceURLForBridge(runtime::Bridge&)
{
    // Together these spell main.jsbundle, the key under which --bundle records its replacement
    // file.
    return platform::Application::shared().pathForResource("main", "jsbundle");
}

// The application keeps nothing of its own to set up or to save.
void AppDelegate::applicationDidFinishLaunching()
{
}

void AppDelegate::applicationWillTerminate()
{
}

platform::AboutInformation AppDelegate::about() const
{
    const auto name = platform::Host::currentHost().localizedName();
    return {
        std::string(version()),
        "Device name: " + name.value_or("not set") + "\nDevice ID: "
            + device::NativeUtils(modules::installedModuleServices().openIcmpSocket).deviceIdentifier(),
    };
}

} // namespace kelo::shell
