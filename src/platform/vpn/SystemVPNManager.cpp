#include "platform/vpn/SystemVPNManager.h"

namespace kelo::platform {

std::shared_ptr<SystemVPNManager> SystemVPNManager::create(TunnelFactory makeTunnel, SavedConfiguration saved)
{
    return std::shared_ptr<SystemVPNManager>(new SystemVPNManager(makeTunnel, std::move(saved)));
}

SystemVPNManager::SystemVPNManager(const TunnelFactory& makeTunnel, SavedConfiguration saved)
    : m_saved(std::move(saved))
    , m_connection(makeTunnel([this]() -> std::optional<VPNConfiguration> {
        auto current = configuration();
        if (!current.protocolConfiguration)
            return std::nullopt;
        return current;
    }))
    , m_queue(SerialQueue::create("kelo.vpn.manager"))
{
}

void SystemVPNManager::perform(std::function<std::optional<VPNError>(SystemVPNManager&)> request, CompletionHandler handler)
{
    m_queue->async([self = shared_from_this(), request = std::move(request), handler = std::move(handler)] {
        handler(request(*self));
    });
}

void SystemVPNManager::loadFromPreferences(CompletionHandler handler)
{
    perform([](SystemVPNManager& manager) -> std::optional<VPNError> {
        auto saved = manager.m_saved.load();
        if (!saved)
            return saved.error();
        manager.setConfiguration(saved->value_or(VPNConfiguration()));
        return std::nullopt;
    }, std::move(handler));
}

void SystemVPNManager::saveToPreferences(CompletionHandler handler)
{
    // What is saved is taken now: a load that runs before the save (another caller's) must
    // not change it.
    perform([configuration = configuration()](SystemVPNManager& manager) -> std::optional<VPNError> {
        if (!configuration.protocolConfiguration)
            return VPNError { VPNErrorCode::ConfigurationInvalid, "The VPN configuration has no protocol settings to save" };
        auto saved = manager.m_saved.save(configuration);
        return saved ? std::nullopt : std::optional(saved.error());
    }, std::move(handler));
}

void SystemVPNManager::removeFromPreferences(CompletionHandler handler)
{
    perform([](SystemVPNManager& manager) -> std::optional<VPNError> {
        if (auto dropped = manager.m_connection->removeFromService(); !dropped)
            return dropped.error();
        auto removed = manager.m_saved.remove();
        if (!removed)
            return removed.error();
        manager.setConfiguration({});
        return std::nullopt;
    }, std::move(handler));
}

} // namespace kelo::platform
