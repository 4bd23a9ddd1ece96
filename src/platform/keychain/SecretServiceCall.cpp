#define SECRET_API_SUBJECT_TO_CHANGE // the D-Bus path functions (secret-paths.h)

#include "platform/keychain/SecretServiceCall.h"

#include "platform/keychain/PromptlessService.h"

#include <gio/gio.h>

#include <utility>

namespace kelo::platform {
namespace {

constexpr const char* defaultAlias = "default";
constexpr const char* sessionInterface = "org.freedesktop.Secret.Session";

gboolean cancelAtDeadline(gpointer cancellable)
{
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

void keepResult(GObject*, GAsyncResult* result, gpointer slot)
{
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
}

GSource* armedDeadline(GMainContext* context, GCancellable* cancellable)
{
    GSource* source = g_timeout_source_new(static_cast<guint>(keychainDeadline.count()));
    g_source_set_callback(source, cancelAtDeadline, cancellable, nullptr);
    g_source_attach(source, context);
    return source;
}

} // namespace

SecretServiceCall::SecretServiceCall(Session session)
    : m_session(session)
    , m_context(g_main_context_new())
    , m_cancellable(g_cancellable_new())
    , m_deadline(armedDeadline(m_context, m_cancellable))
{
    g_main_context_push_thread_default(m_context);
}

SecretServiceCall::~SecretServiceCall()
{
    closeSession();
    m_collection.reset();
    m_service.reset();
    g_source_destroy(m_deadline);
    g_source_unref(m_deadline);
    // What the proxies left queued here (signal subscriptions being dropped and the like)
    // runs now, so that nothing holds on to this context once the call is over.
    while (g_main_context_iteration(m_context, FALSE)) { }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
    g_object_unref(m_cancellable);
}

// Starts an operation with `start(cancellable, callback, userData)` and runs this call's
// context until the operation has completed; answers its result, for the operation's
// _finish function. Cancelled operations complete too, so this always returns.
template<typename Start>
GObjectOwned<GAsyncResult> SecretServiceCall::await(Start start)
{
    GAsyncResult* result = nullptr;
    start(m_cancellable, keepResult, &result);
    while (!result)
        g_main_context_iteration(m_context, TRUE);
    return GObjectOwned<GAsyncResult>(result);
}

KeychainError SecretServiceCall::failure(const GError* error) const
{
    if (g_cancellable_is_cancelled(m_cancellable))
        return KeychainError::DeadlineExceeded;
    if (!error)
        return KeychainError::Unavailable;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
        return KeychainError::InteractionNotAllowed;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return KeychainError::Locked;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
        return KeychainError::ItemNotFound;
    return KeychainError::Unavailable;
}

std::expected<SecretService*, KeychainError> SecretServiceCall::service()
{
    if (m_service)
        return m_service.get();
    const auto flags = m_session == Session::ForSecrets ? SECRET_SERVICE_OPEN_SESSION : SECRET_SERVICE_NONE;
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_service_open(promptlessServiceType(), nullptr, flags, cancellable, done, slot);
    });
    GError* error = nullptr;
    m_service.reset(secret_service_open_finish(result.get(), &error));
    const GErrorOwned owned(error);
    if (!m_service)
        return std::unexpected(failure(error));
    return m_service.get();
}

std::expected<SecretCollection*, KeychainError> SecretServiceCall::defaultCollection()
{
    if (m_collection)
        return m_collection.get();
    auto service = this->service();
    if (!service)
        return std::unexpected(service.error());
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_collection_for_alias(*service, defaultAlias, SECRET_COLLECTION_NONE, cancellable, done, slot);
    });
    GError* error = nullptr;
    m_collection.reset(secret_collection_for_alias_finish(result.get(), &error));
    const GErrorOwned owned(error);
    if (error)
        return std::unexpected(failure(error));
    if (!m_collection)
        return std::unexpected(KeychainError::NoDefaultCollection);
    if (secret_collection_get_locked(m_collection.get()))
        return std::unexpected(KeychainError::Locked);
    return m_collection.get();
}

std::expected<std::vector<std::string>, KeychainError> SecretServiceCall::searchDefaultCollection(GHashTable* attributes)
{
    auto collection = defaultCollection();
    if (!collection)
        return std::unexpected(collection.error());
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_collection_search_for_dbus_paths(*collection, nullptr, attributes, cancellable, done, slot);
    });
    GError* error = nullptr;
    const GStringsOwned paths(secret_collection_search_for_dbus_paths_finish(*collection, result.get(), &error));
    const GErrorOwned owned(error);
    if (!paths)
        return std::unexpected(failure(error));
    std::vector<std::string> found;
    for (gchar** path = paths.get(); *path; ++path)
        found.emplace_back(*path);
    return found;
}

std::expected<void, KeychainError> SecretServiceCall::createInDefaultCollection(GHashTable* properties, SecretValue* value)
{
    auto collection = defaultCollection();
    if (!collection)
        return std::unexpected(collection.error());
    const char* collectionPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(*collection));
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_service_create_item_dbus_path(m_service.get(), collectionPath, properties, value, SECRET_ITEM_CREATE_NONE,
            cancellable, done, slot);
    });
    GError* error = nullptr;
    const GTextOwned path(secret_service_create_item_dbus_path_finish(m_service.get(), result.get(), &error));
    const GErrorOwned owned(error);
    if (!path)
        return std::unexpected(failure(error));
    return {};
}

std::expected<void, KeychainError> SecretServiceCall::deleteItem(const std::string& path)
{
    auto service = this->service();
    if (!service)
        return std::unexpected(service.error());
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_service_delete_item_dbus_path(*service, path.c_str(), cancellable, done, slot);
    });
    GError* error = nullptr;
    const bool deleted = secret_service_delete_item_dbus_path_finish(*service, result.get(), &error);
    const GErrorOwned owned(error);
    if (!deleted)
        return std::unexpected(failure(error));
    return {};
}

std::expected<SecretValueOwned, KeychainError> SecretServiceCall::secret(const std::string& path)
{
    auto service = this->service();
    if (!service)
        return std::unexpected(service.error());
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_service_get_secret_for_dbus_path(*service, path.c_str(), cancellable, done, slot);
    });
    GError* error = nullptr;
    SecretValueOwned value(secret_service_get_secret_for_dbus_path_finish(*service, result.get(), &error));
    const GErrorOwned owned(error);
    if (error)
        return std::unexpected(failure(error));
    if (!value)
        return std::unexpected(withoutValue(path));
    return value;
}

// The Secret Service leaves a locked item out of its answer without an error, as it does an
// unknown one: the item's own Locked property tells them apart.
KeychainError SecretServiceCall::withoutValue(const std::string& path)
{
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_item_new_for_dbus_path(m_service.get(), path.c_str(), SECRET_ITEM_NONE, cancellable, done, slot);
    });
    GError* error = nullptr;
    const GObjectOwned<SecretItem> item(secret_item_new_for_dbus_path_finish(result.get(), &error));
    const GErrorOwned owned(error);
    if (g_cancellable_is_cancelled(m_cancellable))
        return KeychainError::DeadlineExceeded;
    return item && secret_item_get_locked(item.get()) ? KeychainError::Locked : KeychainError::ItemNotFound;
}

std::expected<bool, KeychainError> SecretServiceCall::defaultCollectionLocked()
{
    const auto collection = defaultCollection();
    if (collection)
        return false;
    if (collection.error() == KeychainError::Locked)
        return true;
    return std::unexpected(collection.error());
}

// libsecret forgets its session without closing it, and the daemon would keep it until this
// process leaves the bus. The close is sent without waiting for an answer (none is asked
// for), so it costs the call nothing, also when the daemon does not answer.
void SecretServiceCall::closeSession()
{
    if (!m_service)
        return;
    const char* session = secret_service_get_session_dbus_path(m_service.get());
    if (!session)
        return;
    auto* proxy = G_DBUS_PROXY(m_service.get());
    g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), session, sessionInterface,
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

} // namespace kelo::platform
