#include "device/NativeUtils.h"

#include "device/WhiteSpace.h"
#include "platform/hardware/Host.h"

namespace kelo::device {

NativeUtils::NativeUtils(std::filesystem::path root)
    : m_root(std::move(root))
{
}

void NativeUtils::getDeviceID(platform::PromiseResolve resolve, platform::PromiseReject)
{
    resolve(deviceIdentifier());
}

void NativeUtils::getDeviceName(platform::PromiseResolve resolve, platform::PromiseReject)
{
    auto name = platform::Host::currentHost(m_root).localizedName();
    resolve(name ? platform::ScriptValue(*name) : platform::ScriptValue());
}

std::string NativeUtils::deviceIdentifier()
{
    // An empty serial (one made only of white space) stays empty: only a missing one is "Unknown".
    return platformSerialNumber(platform::HardwareRegistry(m_root)).value_or("Unknown");
}

std::optional<std::string> NativeUtils::platformSerialNumber(const platform::HardwareRegistry& registry)
{
    auto entry = registry.matchingService(platform::platformExpertDeviceClass);
    if (!entry)
        return std::nullopt;
    auto property = entry->createProperty(platform::platformSerialNumberKey);
    auto* text = property ? std::get_if<std::string>(&*property) : nullptr;
    if (!text)
        return std::nullopt;
    return std::string(trimWhiteSpaceAndNewlines(*text));
}

} // namespace kelo::device
