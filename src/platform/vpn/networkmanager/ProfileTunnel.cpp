/*
 * Starts, stops and removes one NetworkManager profile, and turns NetworkManager's signals into
 * the snapshot that other threads read. A start is a chain of callbacks: wait for the secret
 * agent, put the profile in place, activate it. The signals lead to refresh(), which works out the
 * status from the client's list, while activationEnded() and pluginFailed() settle the last
 * failure between them. attach() must come before a start, since the chain needs the agent it
 * creates, and detach() undoes it. Only the snapshot is locked; the other state relies on staying
 * on the client's thread.
 */
#include "platform/vpn/networkmanager/ProfileTunnel.h"

#include "platform/vpn/Describe.h"
#include "platform/vpn/networkmanager/KeloProfile.h"
#include "platform/vpn/networkmanager/NetworkManagerFailure.h"

namespace kelo::platform {
namespace {

// libnm takes NetworkManager's objects away as it leaves the bus before it says that it
// stopped running: a bus name without an owner is the first sign.
bool networkManagerRunning(NMClient* client)
{
    return nm_client_get_nm_running(client) && nm_client_get_dbus_name_owner(client);
}

constexpr const char* pluginBusName = "org.freedesktop.NetworkManager.strongswan";
constexpr const char* pluginInterface = "org.freedesktop.NetworkManager.VPN.Plugin";
constexpr const char* pluginPath = "/org/freedesktop/NetworkManager/VPN/Plugin";
// NetworkManager and the plugin report one failure a moment apart, in either order.
constexpr std::chrono::seconds failureSignalsApart { 10 };
// A start that has to wait for the agent looks again at this interval, so it goes on about 5 ms
// after the registration at the latest, if the thread is free.
constexpr guint agentPollMilliseconds = 5;

// A libnm completion: `then` is called once with the call's result.
using Ready = std::function<void(GObject*, GAsyncResult*)>;

// A GLib completion carries a single pointer, so the callback moves to the heap. Pair it with
// onReady(), which frees it; with another handler it would leak.
gpointer readyData(Ready then)
{
    return new Ready(std::move(then));
}

void onReady(GObject* source, GAsyncResult* result, gpointer data)
{
    // Owned from here on, so the callback and what it captured (a tunnel, an answer) are freed
    // once it has run.
    std::unique_ptr<Ready> then(static_cast<Ready*>(data));
    (*then)(source, result);
}

// The completion of a libnm call whose finish function answers whether it succeeded.
template<typename Source>
Ready answering(gboolean (*finish)(Source*, GAsyncResult*, GError**), const char* what, ProfileTunnel::Answer answer)
{
    return [finish, what, answer = std::move(answer)](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        const bool done = finish(reinterpret_cast<Source*>(source), result, &error);
        // Takes over the freeing only; `error` is still read below, so this must live until the
        // answer has been given.
        GErrorOwned owned(error);
        if (done)
            answer(std::monostate());
        else
            answer(std::unexpected(networkManagerError(what, error)));
    };
}

// Calls METHOD of NetworkManager's object PATH with a plain D-Bus call through the client;
// `then` gets the reply, or `answer` the error. (libnm's own calls that make an object wait
// for it to show in libnm's cache and, under load, give up although NetworkManager made it.)
void callNetworkManager(NMClient* client, const char* path, const char* interface, const char* method, GVariant* parameters,
    const char* replyType, GCancellable* cancellable, const char* what, std::function<void(GVariant*)> then,
    ProfileTunnel::Answer answer)
{
    // A reply of another type than `replyType` arrives as an error, so `then` may unpack the reply
    // without checking it. The -1 stands for D-Bus's default timeout, and a cancelled call also
    // ends in `answer`, with the cancellation as its error.
    nm_client_dbus_call(client, path, interface, method, parameters, G_VARIANT_TYPE(replyType), -1, cancellable, onReady,
        readyData([what, then = std::move(then), answer = std::move(answer)](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GVariantOwned reply(nm_client_dbus_call_finish(NM_CLIENT(source), result, &error));
            GErrorOwned owned(error);
            if (reply)
                then(reply.get());
            else
                answer(std::unexpected(networkManagerError(what, error)));
        }));
}

// Unknown and deactivated states both fall to the default, so a state not listed here reads as
// Disconnected.
VPNStatus statusOf(NMActiveConnectionState state)
{
    switch (state) {
    case NM_ACTIVE_CONNECTION_STATE_ACTIVATING:
        return VPNStatus::Connecting;
    case NM_ACTIVE_CONNECTION_STATE_ACTIVATED:
        return VPNStatus::Connected;
    case NM_ACTIVE_CONNECTION_STATE_DEACTIVATING:
        return VPNStatus::Disconnecting;
    default:
        return VPNStatus::Disconnected;
    }
}

} // namespace

ProfileTunnel::ProfileTunnel(std::string profileUuid, ConnectedDateRecord record, KeloSecretAgent::PasswordSource password)
    : m_profileUuid(std::move(profileUuid))
    , m_record(std::move(record))
    , m_password(std::move(password))
{
}

// The handlers get a bare `this`, which keeps nothing alive: detach() must run before the tunnel
// is destroyed. The signals are connected before the closing refresh(), so that a change in
// between is not missed, and that refresh() picks up an activation that was already there.
void ProfileTunnel::attach(NMClient* client)
{
    struct Signal {
        const char* name;
        GCallback handler;
    };
    // All three only say that something changed; refresh() looks at the client's list itself and
    // ignores which object the signal was about.
    const Signal signals[] = {
        { NM_CLIENT_ACTIVE_CONNECTION_ADDED, G_CALLBACK(+[](NMClient* client, NMActiveConnection*, ProfileTunnel* self) { self->refresh(client); }) },
        { NM_CLIENT_ACTIVE_CONNECTION_REMOVED, G_CALLBACK(+[](NMClient* client, NMActiveConnection*, ProfileTunnel* self) { self->refresh(client); }) },
        { "notify::" NM_CLIENT_NM_RUNNING, G_CALLBACK(+[](NMClient* client, GParamSpec*, ProfileTunnel* self) { self->refresh(client); }) },
    };
    for (const auto& signal : signals)
        m_clientHandlers.push_back(g_signal_connect(client, signal.name, signal.handler, this));

    // Borrowed from the client, and kept because detach() must unsubscribe on the same connection.
    m_bus = nm_client_get_dbus_connection(client);
    m_pluginSubscription = g_dbus_connection_signal_subscribe(m_bus, pluginBusName, pluginInterface, "Failure", pluginPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
            // g_variant_get() needs the exact type, so a signal of any other shape is dropped.
            if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
                guint32 failure = 0;
                g_variant_get(parameters, "(u)", &failure);
                static_cast<ProfileTunnel*>(self)->pluginFailed(failure);
            }
        },
        this, nullptr);

    // An activation's end, also when libnm never showed the activation (it ended at once).
    m_activeSubscription = g_dbus_connection_signal_subscribe(m_bus, NM_DBUS_SERVICE, NM_DBUS_INTERFACE_ACTIVE_CONNECTION,
        "StateChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* parameters, gpointer data) {
            auto* self = static_cast<ProfileTunnel*>(data);
            // The subscription names no object path, so it hears the state changes of every
            // activation. Only the one just taken for this profile passes, and with nothing
            // pending the comparison is unequal for every path.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")) || self->m_pendingActivation != path)
                return;
            guint32 state = 0;
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &state, &reason);
            if (state != NM_ACTIVE_CONNECTION_STATE_DEACTIVATED)
                return;
            // Must be cleared before the refresh() below, which would otherwise find a pending
            // activation without a connection and show Connecting for one that has ended.
            self->m_pendingActivation.reset();
            self->activationEnded(NMActiveConnectionStateReason(reason));
            if (self->m_client)
                self->refresh(self->m_client);
        },
        this, nullptr);
    m_client = client;

    m_agent = KeloSecretAgent::create(m_profileUuid, m_password);
    refresh(client);
}

// Undoes attach() but leaves the snapshot, so the last known status and failure can still be read.
// A repeated call finds nothing left to undo.
void ProfileTunnel::detach(NMClient* client)
{
    for (auto handler : m_clientHandlers)
        g_signal_handler_disconnect(client, handler);
    m_clientHandlers.clear();
    for (auto* subscription : { &m_pluginSubscription, &m_activeSubscription }) {
        if (*subscription)
            g_dbus_connection_signal_unsubscribe(m_bus, *subscription);
        *subscription = 0;
    }
    m_client = nullptr;
    watch(nullptr);
    // Ends the registration with NetworkManager explicitly, before the reference is dropped.
    if (m_agent)
        nm_secret_agent_old_enable(m_agent.get(), FALSE);
    m_agent.reset();
}

// Returns a copy, so the caller holds no lock while using it. Status and failure are written in
// separate steps, so a new failure can be seen shortly before the status turns Disconnected.
ProfileTunnel::Snapshot ProfileTunnel::snapshot() const
{
    std::scoped_lock lock(m_lock);
    return m_snapshot;
}

// The client's list can still hold an ended activation of the same profile, so deactivated ones
// are passed over. The result is borrowed and null when there is none; watch() takes a reference
// of its own.
NMActiveConnection* ProfileTunnel::activation(NMClient* client) const
{
    const GPtrArray* active = nm_client_get_active_connections(client);
    for (guint i = 0; active && i < active->len; ++i) {
        auto* connection = NM_ACTIVE_CONNECTION(active->pdata[i]);
        const char* uuid = nm_active_connection_get_uuid(connection);
        if (uuid && m_profileUuid == uuid && nm_active_connection_get_state(connection) != NM_ACTIVE_CONNECTION_STATE_DEACTIVATED)
            return connection;
    }
    return nullptr;
}

void ProfileTunnel::watch(NMActiveConnection* connection)
{
    // refresh() comes here on every signal, mostly with the same connection; returning early keeps
    // one handler on it instead of adding another each time.
    if (m_watched.get() == connection)
        return;
    // Disconnected before the reset below, which may drop the last reference to the old
    // connection.
    if (m_watched)
        g_signal_handler_disconnect(m_watched.get(), m_watchedHandler);
    m_watched.reset(connection ? NM_ACTIVE_CONNECTION(g_object_ref(connection)) : nullptr);
    m_watchedHandler = 0;
    if (!connection)
        return;
    m_watchedHandler = g_signal_connect(connection, "state-changed",
        G_CALLBACK(+[](NMActiveConnection* connection, guint state, guint reason, ProfileTunnel* self) {
            // The cause is stored before refresh() publishes the end, so that whoever sees this
            // end in the status finds its reason too.
            if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED)
                self->activationEnded(NMActiveConnectionStateReason(reason));
            // The state is read from the connection itself: the client's list may not have it yet.
            if (NMClient* client = nm_object_get_client(NM_OBJECT(connection)))
                self->refresh(client);
        }),
        this);
}

// Works everything out afresh from the client's list, so it may be called at any time and
// repeatedly. Once the list shows the pending activation, the pending path is dropped and the
// watched connection reports the end, so the bus handler in attach() does not report it a second
// time.
void ProfileTunnel::refresh(NMClient* client)
{
    if (!networkManagerRunning(client)) {
        // NetworkManager went away, but its VPN service may still run the tunnel: what was
        // last known stands until NetworkManager tells again.
        m_pendingActivation.reset();
        watch(nullptr);
        return;
    }
    NMActiveConnection* connection = activation(client);
    if (connection && m_pendingActivation == nm_object_get_path(NM_OBJECT(connection)))
        m_pendingActivation.reset(); // the client follows it now
    if (connection && m_takeBack) {
        // An activation of a start that was answered false.
        m_takeBack = false;
        // Marks the coming end as asked for, so activationEnded() does not replace the refusal
        // already stored as the last failure. With the flag above cleared, the next refresh() does
        // not ask again.
        m_stopAsked = true;
        nm_client_deactivate_connection_async(client, connection, nullptr, nullptr, nullptr);
    }
    watch(connection);
    auto status = connection ? statusOf(nm_active_connection_get_state(connection)) : VPNStatus::Disconnected;
    if (!connection && m_pendingActivation)
        status = VPNStatus::Connecting; // taken by NetworkManager, not yet in the client's cache

    if (status == VPNStatus::Connected) {
        // The activation's path is part of the identity, so each connection has its own date. If
        // .../ActiveConnection/7 is first seen up at 10:00, later calls keep 10:00; a reconnect as
        // .../ActiveConnection/8 at 11:00 differs, finds no record and gets 11:00. A record left
        // by an earlier run for the same path is taken over instead.
        TunnelIdentity tunnel { nm_object_get_path(NM_OBJECT(connection)), m_profileUuid };
        if (!m_upTunnel || m_upTunnel->first != tunnel) {
            auto date = m_record.find(tunnel);
            if (!date) {
                // In whole milliseconds, as recorded: a later kelo reads back the same date.
                date = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
                m_record.record(tunnel, *date);
            }
            m_upTunnel = { std::move(tunnel), *date };
        }
    } else if (m_upTunnel && status == VPNStatus::Disconnected) {
        // Only a full end forgets the date. While Disconnecting the snapshot shows none, but the
        // pair and the record stay.
        m_upTunnel.reset();
        m_record.clear();
    }
    // Locked only for the write, after the calls to libnm and the record, so readers do not wait
    // for those.
    std::scoped_lock lock(m_lock);
    m_snapshot.status = status;
    // m_upTunnel is set whenever the status is Connected, by the branch above, so it can be read
    // here.
    m_snapshot.connectedDate = status == VPNStatus::Connected ? std::optional(m_upTunnel->second) : std::nullopt;
}

// An end that was asked for is no failure: m_stopAsked covers a stop, a removal and a start taken
// back here, and NetworkManager's reason covers a disconnect asked for elsewhere.
void ProfileTunnel::activationEnded(NMActiveConnectionStateReason reason)
{
    if (m_stopAsked || reason == NM_ACTIVE_CONNECTION_STATE_REASON_USER_DISCONNECTED)
        return;
    auto failure = activationEndedBy(reason);
    const auto now = std::chrono::steady_clock::now();
    // Covers the plugin speaking first. If it reported a refused login 2 seconds ago and
    // NetworkManager now gives an unknown reason, the result is WrongCredentials; after 12 seconds
    // the report is too old and NetworkManager's answer stands. A plugin code that says nothing
    // more also leaves that answer.
    if (failure.reason == VPNFailureReason::Unknown && m_pluginFailure && now - m_pluginFailure->second < failureSignalsApart)
        failure = pluginFailureReason(m_pluginFailure->first).value_or(failure);
    // Lets pluginFailed() recognise a plugin signal that comes after this end.
    m_endedAt = now;
    std::scoped_lock lock(m_lock);
    m_snapshot.lastFailure = std::move(failure);
}

void ProfileTunnel::pluginFailed(guint32 failure)
{
    const auto now = std::chrono::steady_clock::now();
    // Kept even when nothing can be refined yet, for an end that NetworkManager reports later.
    m_pluginFailure = { failure, now };
    auto refined = pluginFailureReason(failure);
    std::scoped_lock lock(m_lock);
    // Covers the plugin speaking second. A reason already known is not replaced, and m_endedAt is
    // empty after a start that was refused, so the plugin's signal does not rewrite that refusal.
    if (refined && m_endedAt && now - *m_endedAt < failureSignalsApart && m_snapshot.lastFailure
        && m_snapshot.lastFailure->reason == VPNFailureReason::Unknown)
        m_snapshot.lastFailure = std::move(refined);
}

// The flag acts in the next refresh() that finds an activation of the profile; a new start clears
// it first.
void ProfileTunnel::startRefused(VPNError error, bool mayBeCarriedOut)
{
    if (mayBeCarriedOut)
        m_takeBack = true;
    std::scoped_lock lock(m_lock);
    m_snapshot.lastFailure = std::move(error);
}

// Runs `then` at once when the agent is registered, otherwise from a timer. Without the agent
// NetworkManager would have nobody in kelo to ask for the password. After a cancellation neither
// `then` nor any answer is called.
void ProfileTunnel::whenAgentRegistered(GCancellable* cancellable, std::function<void()> then)
{
    if (KeloSecretAgent::isRegistered(m_agent.get())) {
        then();
        return;
    }
    // Registration follows NetworkManager by itself; a start waits for it until cancelled.
    struct Waiting {
        // Keeps the tunnel alive for as long as the timer runs.
        std::shared_ptr<ProfileTunnel> tunnel;
        GObjectOwned<GCancellable> cancellable;
        std::function<void()> then;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, agentPollMilliseconds,
        +[](gpointer data) -> gboolean {
            auto* waiting = static_cast<Waiting*>(data);
            // Checked before the registration, so a cancelled start does not go on even if the
            // agent has registered meanwhile.
            if (g_cancellable_is_cancelled(waiting->cancellable.get()))
                return G_SOURCE_REMOVE;
            if (!KeloSecretAgent::isRegistered(waiting->tunnel->m_agent.get()))
                return G_SOURCE_CONTINUE;
            waiting->then();
            return G_SOURCE_REMOVE;
        },
        new Waiting { shared_from_this(), GObjectOwned<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable))), std::move(then) },
        +[](gpointer data) { delete static_cast<Waiting*>(data); });
}

// Three ways lead to `then`: a matching profile is used as it is, a differing one is updated, and
// a missing one is added. A failed request goes to `answer` instead, so one of the two is called,
// not both.
void ProfileTunnel::putProfile(NMClient* client, NMConnection* wanted, GCancellable* cancellable,
    std::function<void(NMConnection*)> then, Answer answer)
{
    NMRemoteConnection* held = nm_client_get_connection_by_uuid(client, m_profileUuid.c_str());
    // An unchanged profile is not written again, which spares a request and a write to disk on
    // each start.
    if (held && profileMatches(NM_CONNECTION(held), wanted)) {
        then(NM_CONNECTION(held));
        return;
    }
    // A floating value that the update or the add below consumes. It is made only after the match
    // check, since on that path nothing would take it.
    GVariant* settings = nm_connection_to_dbus(wanted, NM_CONNECTION_SERIALIZE_ALL);
    if (held) {
        // The callback holds its own reference to the profile, as libnm may drop it from its cache
        // while the request is under way.
        nm_remote_connection_update2(held, settings, NM_SETTINGS_UPDATE2_FLAG_TO_DISK, nullptr, cancellable, onReady,
            readyData([held = sharedGObject(held), then, answer](GObject*, GAsyncResult* result) {
                GError* error = nullptr;
                GVariantOwned outcome(nm_remote_connection_update2_finish(held.get(), result, &error));
                GErrorOwned owned(error);
                if (error)
                    answer(std::unexpected(networkManagerError("NetworkManager did not update the VPN profile", error)));
                else
                    then(NM_CONNECTION(held.get()));
            }));
        return;
    }
    callNetworkManager(client, NM_DBUS_PATH_SETTINGS, NM_DBUS_INTERFACE_SETTINGS, "AddConnection2",
        g_variant_new("(@a{sa{sv}}u@a{sv})", settings, guint32(NM_SETTINGS_ADD_CONNECTION2_FLAG_TO_DISK),
            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        "(oa{sv})", cancellable, "NetworkManager did not add the VPN profile",
        [wanted = sharedGObject(wanted), then](GVariant* reply) {
            // The activation needs only the new profile's path.
            const char* path = nullptr;
            // The path is borrowed from the reply, which is freed after this callback, so it is
            // copied into the profile before going on.
            g_variant_get(reply, "(&o@a{sv})", &path, nullptr);
            nm_connection_set_path(wanted.get(), path);
            then(wanted.get());
        },
        std::move(answer));
}

// Leftovers of an earlier start or stop are cleared first: a set m_takeBack would end the new
// activation as soon as it showed, and a set m_stopAsked would hide its failure.
void ProfileTunnel::start(NMClient* client, std::shared_ptr<NMConnection> wanted, std::shared_ptr<GCancellable> cancellable, Answer answer)
{
    m_stopAsked = false;
    m_takeBack = false;
    m_endedAt.reset();
    clearFailure();
    auto self = shared_from_this();
    // A failure of any step is the start's failure.
    Answer refused = [self, answer](std::expected<std::monostate, VPNError> outcome) {
        // Stored before the answer goes out, so the caller finds the failure in the snapshot.
        // Success passes through here as well, unchanged.
        if (!outcome)
            self->startRefused(outcome.error());
        answer(std::move(outcome));
    };
    if (!networkManagerRunning(client)) {
        refused(std::unexpected(networkManagerNotRunning()));
        return;
    }
    // The captures keep the tunnel, the profile and the cancellable alive across the steps. Each
    // step gets the same `refused`, and a failing one does not call the next, so there is one
    // answer.
    whenAgentRegistered(cancellable.get(), [self, client, wanted, cancellable, refused]() {
        self->putProfile(client, wanted.get(), cancellable.get(), [self, client, cancellable, refused](NMConnection* profile) {
            self->activate(client, profile, cancellable.get(), refused);
        }, refused);
    });
}

void ProfileTunnel::activate(NMClient* client, NMConnection* profile, GCancellable* cancellable, Answer answer)
{
    // The two "/" arguments are the device and the specific object: none is named, which leaves
    // the choice to NetworkManager.
    callNetworkManager(client, NM_DBUS_PATH, NM_DBUS_INTERFACE, "ActivateConnection",
        g_variant_new("(ooo)", nm_connection_get_path(profile), "/", "/"), "(o)", cancellable,
        "NetworkManager did not start the VPN connection",
        [self = shared_from_this(), client, answer](GVariant* reply) {
            const char* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            // Set before refresh(), so the snapshot says Connecting by the time the start is
            // answered, even if the client's list lacks the activation. If the list has it
            // already, refresh() drops the path at once.
            self->m_pendingActivation = path;
            self->refresh(client);
            answer(std::monostate());
        },
        answer);
}

void ProfileTunnel::clearFailure()
{
    std::scoped_lock lock(m_lock);
    m_snapshot.lastFailure.reset();
}

void ProfileTunnel::stop(NMClient* client, Answer answer)
{
    // Set before anything is asked and kept until the next start, so an end that arrives late is
    // not taken for a failure.
    m_stopAsked = true;
    clearFailure();
    if (!networkManagerRunning(client)) {
        // Its VPN service may still run the tunnel, and nobody is there to stop it.
        answer(std::unexpected(networkManagerNotRunning()));
        return;
    }
    NMActiveConnection* active = activation(client);
    if (!active) {
        answer(std::monostate());
        return;
    }
    // The answer says that NetworkManager took the request; the status follows by signal, through
    // Disconnecting to Disconnected.
    nm_client_deactivate_connection_async(client, active, nullptr, onReady,
        readyData(answering(nm_client_deactivate_connection_finish, "NetworkManager did not stop the VPN connection", std::move(answer))));
}

void ProfileTunnel::remove(NMClient* client, Answer answer)
{
    // Deleting the profile ends its activation, and that end must not count as a failure.
    m_stopAsked = true;
    clearFailure();
    if (!networkManagerRunning(client)) {
        answer(std::unexpected(networkManagerNotRunning()));
        return;
    }
    NMRemoteConnection* held = nm_client_get_connection_by_uuid(client, m_profileUuid.c_str());
    // With no profile there is nothing to delete, so a repeated removal succeeds.
    if (!held) {
        answer(std::monostate());
        return;
    }
    nm_remote_connection_delete_async(held, nullptr, onReady,
        readyData(answering(nm_remote_connection_delete_finish, "NetworkManager did not delete the VPN profile", std::move(answer))));
}

} // namespace kelo::platform
