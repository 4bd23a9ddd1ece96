/*
 * Keeps the configuration behind one mutex; getters return copies and setters replace one field or
 * the whole, so no reference escapes the lock.
 */
#include "platform/vpn/VPNManager.h"

namespace kelo::platform {

std::optional<std::string> VPNManager::localizedDescription() const
{
    std::scoped_lock lock(m_lock);
    return m_configuration.localizedDescription;
}

void VPNManager::setLocalizedDescription(std::optional<std::string> description)
{
    std::scoped_lock lock(m_lock);
    m_configuration.localizedDescription = std::move(description);
}

std::optional<VPNProtocolIKEv2> VPNManager::protocolConfiguration() const
{
    std::scoped_lock lock(m_lock);
    return m_configuration.protocolConfiguration;
}

void VPNManager::setProtocolConfiguration(std::optional<VPNProtocolIKEv2> protocol)
{
    std::scoped_lock lock(m_lock);
    m_configuration.protocolConfiguration = std::move(protocol);
}

bool VPNManager::isEnabled() const
{
    std::scoped_lock lock(m_lock);
    return m_configuration.enabled;
}

void VPNManager::setEnabled(bool enabled)
{
    std::scoped_lock lock(m_lock);
    m_configuration.enabled = enabled;
}

VPNConfiguration VPNManager::configuration() const
{
    // Separate getters can see different states when another thread writes between them; this copy
    // is taken in one piece.
    std::scoped_lock lock(m_lock);
    return m_configuration;
}

void VPNManager::setConfiguration(VPNConfiguration configuration)
{
    // Replaces all the fields, so a setter's change made since an earlier configuration() call is
    // lost when that copy is written back.
    std::scoped_lock lock(m_lock);
    m_configuration = std::move(configuration);
}

} // namespace kelo::platform
