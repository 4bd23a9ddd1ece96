#define SECRET_API_SUBJECT_TO_CHANGE // the D-Bus path functions (secret-paths.h)

#include "platform/keychain/SecretServiceCall.h"

#include "platform/error/Try.h"

#include "platform/keychain/PromptlessService.h"

#include <gio/gio.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace kelo::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* secretsName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* noSessionError = "org.freedesktop.Secret.Error.NoSession";
constexpr const char* defaultAlias = "default";
constexpr std::string_view noObject = "/"; // the Secret Service's "none" (no alias, no prompt)

gboolean cancelAtDeadline(gpointer cancellable)
{
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

void keepResult(GObject*, GAsyncResult* result, gpointer slot)
{
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
}

// Whether `error` says that the service is gone (its daemon left the bus, the bus connection
// closed) or no longer knows this process's session, rather than refusing one request.
bool serviceWentAway(const GError* error)
{
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return true;
    const GTextOwned remote(g_dbus_error_get_remote_error(error));
    return remote && std::string_view(remote.get()) == noSessionError;
}

} // namespace

SecretServiceCall::SecretServiceCall()
    : m_link(SecretServiceLink::shared())
    , m_deadlineAt(Clock::now() + keychainDeadline)
    , m_hold(m_link.enter(m_deadlineAt))
    , m_cancellable(g_cancellable_new())
{
    if (!m_hold) {
        g_cancellable_cancel(m_cancellable);
        return;
    }
    g_main_context_push_thread_default(m_link.context());
    // What the bus sent since the last call (a new owner of the service's name, say) is
    // dispatched before this call looks at the link.
    while (g_main_context_iteration(m_link.context(), FALSE)) { }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadlineAt - Clock::now()).count();
    m_deadline = g_timeout_source_new(static_cast<guint>(std::max<decltype(left)>(left, 0)));
    g_source_set_callback(m_deadline, cancelAtDeadline, m_cancellable, nullptr);
    g_source_attach(m_deadline, m_link.context());
}

SecretServiceCall::~SecretServiceCall()
{
    if (m_hold) {
        g_source_destroy(m_deadline);
        g_source_unref(m_deadline);
        // What the steps left queued here (cancelled calls' answers and the like) runs now,
        // while this call still holds the link.
        while (g_main_context_iteration(m_link.context(), FALSE)) { }
        g_main_context_pop_thread_default(m_link.context());
    }
    g_object_unref(m_cancellable);
}

// Starts an operation with `begin(cancellable, callback, userData)` and runs the link's
// context until the operation has completed; answers its result, for the operation's
// _finish function. Cancelled operations complete too, so this always returns.
template<typename Begin>
GObjectOwned<GAsyncResult> SecretServiceCall::await(Begin begin)
{
    GAsyncResult* result = nullptr;
    begin(m_cancellable, keepResult, &result);
    while (!result)
        g_main_context_iteration(m_link.context(), TRUE);
    return GObjectOwned<GAsyncResult>(result);
}

void SecretServiceCall::send(Exchange& exchange, const std::string& object, const char* interface, const char* method,
    GVariant* parameters, const GVariantType* reply)
{
    exchange.sent = true;
    exchange.result.reset();
    g_dbus_connection_call(m_bus, secretsName, object.c_str(), interface, method, parameters, reply, G_DBUS_CALL_FLAGS_NONE,
        -1, m_cancellable, [](GObject*, GAsyncResult* result, gpointer slot) {
            static_cast<Exchange*>(slot)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
        },
        &exchange);
}

void SecretServiceCall::sendLockedQuery(Exchange& exchange, const std::string& object, const char* interface)
{
    send(exchange, object, propertiesInterface, "Get", g_variant_new("(ss)", interface, "Locked"), G_VARIANT_TYPE("(v)"));
}

void SecretServiceCall::awaitAll(std::initializer_list<Exchange*> exchanges)
{
    const auto waiting = [&] {
        return std::ranges::any_of(exchanges, [](const Exchange* exchange) { return exchange && exchange->sent && !exchange->result; });
    };
    while (waiting())
        g_main_context_iteration(m_link.context(), TRUE);
}

std::expected<GVariantOwned, KeychainError> SecretServiceCall::reply(const Exchange& exchange)
{
    GError* error = nullptr;
    GVariantOwned answer(g_dbus_connection_call_finish(m_bus, exchange.result.get(), &error));
    const GErrorOwned owned(error);
    if (!answer)
        return std::unexpected(failure(error));
    return answer;
}

std::expected<bool, KeychainError> SecretServiceCall::locked(const Exchange& exchange)
{
    const auto answer = KELO_TRY(reply(exchange));
    const GVariantOwned boxed(g_variant_get_child_value(answer.get(), 0));
    const GVariantOwned value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
        return std::unexpected(KeychainError::Unavailable);
    return g_variant_get_boolean(value.get()) != FALSE;
}

KeychainError SecretServiceCall::failure(const GError* error)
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
    if (serviceWentAway(error))
        m_link.forgetService();
    return KeychainError::Unavailable;
}

std::expected<GDBusConnection*, KeychainError> SecretServiceCall::connection()
{
    if (!m_hold)
        return std::unexpected(KeychainError::DeadlineExceeded);
    if (m_bus)
        return m_bus;
    const auto address = KELO_TRY(SecretServiceLink::currentBusAddress());
    m_bus = m_link.connectionTo(address);
    if (m_bus)
        return m_bus;
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        const auto flags = static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, cancellable, done, slot);
    });
    GError* error = nullptr;
    GObjectOwned<GDBusConnection> made(g_dbus_connection_new_for_address_finish(result.get(), &error));
    const GErrorOwned owned(error);
    if (!made)
        return std::unexpected(failure(error));
    m_bus = made.get();
    m_link.keepConnection(std::move(made), address);
    return m_bus;
}

std::expected<SecretService*, KeychainError> SecretServiceCall::service()
{
    const auto bus = KELO_TRY(connection());
    if (auto* open = m_link.service())
        return open;
    // What secret_service_open makes, on the link's connection rather than GIO's shared one.
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        g_async_initable_new_async(promptlessServiceType(), G_PRIORITY_DEFAULT, cancellable, done, slot, "g-connection", bus,
            nullptr);
    });
    GError* error = nullptr;
    const GObjectOwned<GObject> source(g_async_result_get_source_object(result.get()));
    GObjectOwned<GObject> made(g_async_initable_new_finish(G_ASYNC_INITABLE(source.get()), result.get(), &error));
    const GErrorOwned owned(error);
    if (!made)
        return std::unexpected(failure(error));
    m_link.keepService(GObjectOwned<SecretService>(SECRET_SERVICE(made.release())));
    return m_link.service();
}

std::expected<std::string, KeychainError> SecretServiceCall::defaultCollection(Exchange* exchange, const OnCollection& step)
{
    KELO_TRY(connection()); // the calls below go over it
    const auto sendStep = [&](const std::string& path) {
        if (step)
            step(path, *exchange);
    };
    if (!m_collectionPath.empty()) {
        sendStep(m_collectionPath);
        awaitAll({ exchange });
        return m_collectionPath;
    }

    const std::string guess = m_link.lastCollectionPath();
    Exchange alias;
    Exchange lockedState;
    send(alias, servicePath, serviceInterface, "ReadAlias", g_variant_new("(s)", defaultAlias), G_VARIANT_TYPE("(o)"));
    if (!guess.empty()) {
        sendLockedQuery(lockedState, guess, collectionInterface);
        sendStep(guess);
    }
    awaitAll({ &alias, &lockedState, exchange });
    const auto named = KELO_TRY(reply(alias));
    const char* read = nullptr;
    g_variant_get(named.get(), "(&o)", &read);
    const std::string path = read;
    if (path == noObject)
        return std::unexpected(KeychainError::NoDefaultCollection);
    if (path != guess) {
        m_link.setLastCollectionPath(path);
        sendLockedQuery(lockedState, path, collectionInterface);
        sendStep(path);
        awaitAll({ &lockedState, exchange });
    }
    const auto isLocked = KELO_TRY(locked(lockedState));
    if (isLocked)
        return std::unexpected(KeychainError::Locked);
    m_collectionPath = path;
    return m_collectionPath;
}

std::expected<std::vector<std::string>, KeychainError> SecretServiceCall::searchDefaultCollection(GVariant* attributes)
{
    Exchange search;
    KELO_TRY(defaultCollection(&search, [&](const std::string& path, Exchange& exchange) {
        send(exchange, path, collectionInterface, "SearchItems", g_variant_new("(@a{ss})", attributes), G_VARIANT_TYPE("(ao)"));
    }));
    const auto answer = KELO_TRY(reply(search));
    const GVariantOwned list(g_variant_get_child_value(answer.get(), 0));
    gsize count = 0;
    const GTextOwned paths(reinterpret_cast<gchar*>(g_variant_get_objv(list.get(), &count)));
    const auto* first = reinterpret_cast<const gchar* const*>(paths.get());
    return std::vector<std::string>(first, first + count);
}

std::expected<void, KeychainError> SecretServiceCall::createInDefaultCollection(GHashTable* properties, SecretValue* value)
{
    const auto collection = KELO_TRY(defaultCollection());
    const auto service = KELO_TRY(this->service());
    auto result = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_service_create_item_dbus_path(service, collection.c_str(), properties, value, SECRET_ITEM_CREATE_NONE,
            cancellable, done, slot);
    });
    GError* error = nullptr;
    const GTextOwned path(secret_service_create_item_dbus_path_finish(service, result.get(), &error));
    const GErrorOwned owned(error);
    if (!path)
        return std::unexpected(failure(error));
    return {};
}

// A deletion the daemon wants a prompt for is refused, as PromptlessService refuses prompts:
// the prompt is dismissed unseen.
std::expected<void, KeychainError> SecretServiceCall::deleteItem(const std::string& path)
{
    KELO_TRY(connection()); // the calls below go over it
    Exchange deletion;
    send(deletion, path, itemInterface, "Delete", nullptr, G_VARIANT_TYPE("(o)"));
    awaitAll({ &deletion });
    const auto answer = KELO_TRY(reply(deletion));
    const char* prompt = nullptr;
    g_variant_get(answer.get(), "(&o)", &prompt);
    if (prompt != noObject) {
        g_dbus_connection_call(m_bus, secretsName, prompt, promptInterface, "Dismiss", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        return std::unexpected(KeychainError::InteractionNotAllowed);
    }
    return {};
}

// GetSecrets is sent here rather than through libsecret's secret_service_get_secret_for_dbus_path,
// which in libsecret 0.20 keeps a reference to every answer it decodes: each value read would
// stay in memory for good.
std::expected<SecretValueOwned, KeychainError> SecretServiceCall::secret(const std::string& path)
{
    const auto service = KELO_TRY(this->service());
    auto session = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
        secret_service_ensure_session(service, cancellable, done, slot);
    });
    GError* error = nullptr;
    const bool opened = secret_service_ensure_session_finish(service, session.get(), &error);
    const GErrorOwned owned(error);
    if (!opened)
        return std::unexpected(failure(error));

    Exchange secrets;
    const char* itemPath = path.c_str();
    send(secrets, servicePath, serviceInterface, "GetSecrets",
        g_variant_new("(@aoo)", g_variant_new_objv(&itemPath, 1), secret_service_get_session_dbus_path(service)),
        G_VARIANT_TYPE("(a{o(oayays)})"));
    awaitAll({ &secrets });
    const auto answer = KELO_TRY(reply(secrets));
    const GVariantOwned values(g_variant_get_child_value(answer.get(), 0));
    const GVariantOwned encoded(g_variant_lookup_value(values.get(), itemPath, G_VARIANT_TYPE("(oayays)")));
    if (!encoded)
        return std::unexpected(withoutValue(path));
    SecretValueOwned value(secret_service_decode_dbus_secret(service, encoded.get()));
    if (!value)
        return std::unexpected(KeychainError::Unavailable);
    return value;
}

// The Secret Service leaves a locked item out of its answer without an error, as it does an
// unknown one: the item's own Locked property tells them apart.
KeychainError SecretServiceCall::withoutValue(const std::string& path)
{
    Exchange lockedState;
    sendLockedQuery(lockedState, path, itemInterface);
    awaitAll({ &lockedState });
    const auto isLocked = locked(lockedState);
    if (!isLocked)
        return isLocked.error() == KeychainError::DeadlineExceeded ? KeychainError::DeadlineExceeded : KeychainError::ItemNotFound;
    return *isLocked ? KeychainError::Locked : KeychainError::ItemNotFound;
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

} // namespace kelo::platform
