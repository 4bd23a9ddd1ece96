#define SECRET_API_SUBJECT_TO_CHANGE // the D-Bus path functions (secret-paths.h)

#include "platform/keychain/SecretServiceLink.h"

#include <gio/gio.h>

#include <utility>

namespace kelo::platform {
namespace {

constexpr const char* sessionInterface = "org.freedesktop.Secret.Session";

// The unique name of the service's daemon as the proxy last heard it; empty while nobody
// owns the name.
std::string nameOwner(SecretService* service)
{
    const GTextOwned owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)));
    return owner ? owner.get() : "";
}

} // namespace

SecretServiceLink& SecretServiceLink::shared()
{
    // Never destroyed: calls may still come from other threads while the process exits.
    static auto* const link = new SecretServiceLink;
    return *link;
}

SecretServiceLink::SecretServiceLink()
    : m_context(g_main_context_new())
{
    // libsecret registers its D-Bus error names (IsLocked, NoSuchObject) with its error
    // domain, so that the daemon's errors arrive as SECRET_ERROR whichever call got them.
    static_cast<void>(SECRET_ERROR);
}

SecretServiceLink::Hold SecretServiceLink::enter(std::chrono::steady_clock::time_point until)
{
    return Hold(m_mutex, until);
}

std::expected<std::string, KeychainError> SecretServiceLink::currentBusAddress()
{
    GError* error = nullptr;
    const GTextOwned address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    const GErrorOwned owned(error);
    if (!address)
        return std::unexpected(KeychainError::Unavailable);
    return std::string(address.get());
}

GDBusConnection* SecretServiceLink::connectionTo(const std::string& address)
{
    if (m_connection && (address != m_address || g_dbus_connection_is_closed(m_connection.get()))) {
        forgetService();
        m_collectionPath.clear();
        g_dbus_connection_close(m_connection.get(), nullptr, nullptr, nullptr);
        m_connection.reset();
    }
    return m_connection.get();
}

void SecretServiceLink::keepConnection(GObjectOwned<GDBusConnection> connection, std::string address)
{
    m_connection = std::move(connection);
    m_address = std::move(address);
}

SecretService* SecretServiceLink::service()
{
    if (m_service && nameOwner(m_service.get()) != m_serviceOwner)
        forgetService();
    return m_service.get();
}

void SecretServiceLink::keepService(GObjectOwned<SecretService> service)
{
    m_service = std::move(service);
    // A proxy opened while nobody owned the name has no owner to compare with; it is kept
    // only until the name has one.
    m_serviceOwner = nameOwner(m_service.get());
}

// libsecret forgets a session without closing it, and the daemon would keep it until this
// process leaves the bus.
void SecretServiceLink::forgetService()
{
    if (!m_service)
        return;
    if (const char* session = secret_service_get_session_dbus_path(m_service.get());
        session && !m_serviceOwner.empty() && m_serviceOwner == nameOwner(m_service.get())) {
        g_dbus_connection_call(m_connection.get(), m_serviceOwner.c_str(), session, sessionInterface,
            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    m_service.reset();
    m_serviceOwner.clear();
}

} // namespace kelo::platform
