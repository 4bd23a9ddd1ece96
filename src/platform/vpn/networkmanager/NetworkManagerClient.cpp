/*
 * Runs a GLib main loop on a dedicated thread and carries callers' work to libnm there. create
 * starts the thread and waits until run has made the context and loop, or has failed to reach the
 * bus; the NMClient may still be in the making then. post attaches work to that context, where it
 * runs if the client exists and otherwise joins m_waiting. The destructor ends the loop, and run
 * then drains the context and releases what it made.
 */
#include "platform/vpn/networkmanager/NetworkManagerClient.h"

#include "platform/glib/GLibOwned.h"
#include "platform/vpn/Describe.h"

#include <future>

namespace kelo::platform {
namespace {

constexpr int busDeadlineMilliseconds = 1000;
constexpr guint retryMilliseconds = 1000;

} // namespace

bool NetworkManagerClient::isOnSystemBus()
{
    GError* error = nullptr;
    GObjectOwned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    GErrorOwned owned(error);
    if (!bus)
        return false;
    GVariantOwned reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", NM_DBUS_SERVICE), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        busDeadlineMilliseconds, nullptr, nullptr));
    // Stays FALSE without a reply, so a bus that fails or takes longer than a second to answer
    // counts as NetworkManager being absent.
    gboolean hasOwner = FALSE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &hasOwner);
    return hasOwner;
}

std::expected<std::unique_ptr<NetworkManagerClient>, VPNError> NetworkManagerClient::create()
{
    std::unique_ptr<NetworkManagerClient> client(new NetworkManagerClient());
    std::promise<std::expected<void, VPNError>> started;
    auto outcome = started.get_future();
    client->m_thread = std::thread([&client = *client, &started] {
        client.run([&started](std::expected<void, VPNError> outcome) { started.set_value(std::move(outcome)); });
    });
    if (auto ready = outcome.get(); !ready) {
        // run left m_loop null, so the destructor will skip its join; it must happen here, as
        // destroying a joinable std::thread ends the program.
        client->m_thread.join();
        return std::unexpected(ready.error());
    }
    return client;
}

void NetworkManagerClient::run(std::function<void(std::expected<void, VPNError>)> started)
{
    KELO_DCHECK_ON(m_clientThread); // binds the checker to the client's thread
    GError* error = nullptr;
    GObjectOwned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    if (!bus) {
        GErrorOwned owned(error);
        started(std::unexpected(VPNError { VPNErrorCode::ConnectionFailed,
            describe("NetworkManager cannot be reached: ", owned->message), VPNFailureReason::ServiceNotRunning }));
        return;
    }
    GMainContext* context = g_main_context_new();
    // libnm delivers asynchronous results to the context that was thread-default when the call
    // began, so this must come before makeClient.
    g_main_context_push_thread_default(context);
    m_context = context;
    m_loop = g_main_loop_new(context, FALSE);
    makeClient();
    // m_context and m_loop must be set by now: post and the destructor use them from other threads
    // once create returns.
    started({});

    g_main_loop_run(m_loop);
    // Work posted before the end still runs; libnm's own pending callbacks end with the client.
    while (g_main_context_iteration(context, FALSE)) { }
    // Work still waiting is destroyed unrun; a caller blocked in perform for it gets noAnswer at
    // its deadline.
    m_waiting.clear();
    if (m_client)
        g_object_unref(m_client);
    while (g_main_context_iteration(context, FALSE)) { }
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void NetworkManagerClient::makeClient()
{
    nm_client_new_async(nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<NetworkManagerClient*>(data);
            KELO_DCHECK_ON(self->m_clientThread);
            self->m_client = nm_client_new_finish(result, nullptr);
            if (!self->m_client) {
                g_timeout_add(retryMilliseconds, +[](gpointer data) -> gboolean {
                    static_cast<NetworkManagerClient*>(data)->makeClient();
                    return G_SOURCE_REMOVE;
                }, self);
                return;
            }
            // Runs before work that is posted later. Work that posts more attaches a new source,
            // so m_waiting does not grow during this loop.
            for (; !self->m_waiting.empty(); self->m_waiting.pop_front())
                self->m_waiting.front()(self->m_client);
        },
        this);
}

NetworkManagerClient::~NetworkManagerClient()
{
    if (!m_loop) // never started: `create` joined the thread already
        return;
    GMainLoop* loop = m_loop;
    // From another thread the quit is queued at default priority, the one post uses, so it comes
    // behind work already posted.
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    if (std::this_thread::get_id() == m_thread.get_id())
        m_thread.detach(); // the loop ends once this work returns
    else
        m_thread.join();
}

void NetworkManagerClient::post(Work work)
{
    // Always queued, also from the client's thread itself, so that work runs in posting order;
    // until the client is made, work waits for it in the same order.
    struct Posted {
        NetworkManagerClient* self;
        Work work;
    };
    GSource* source = g_idle_source_new();
    // An idle source has a lower priority by default, which would let the destructor's quit
    // overtake it.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            KELO_DCHECK_ON(posted->self->m_clientThread);
            if (posted->self->m_client)
                posted->work(posted->self->m_client);
            else
                posted->self->m_waiting.push_back(std::move(posted->work));
            return G_SOURCE_REMOVE;
        },
        new Posted { this, std::move(work) }, [](gpointer data) { delete static_cast<Posted*>(data); });
    // The context takes its own reference, so ours is dropped next; Posted is deleted with the
    // source, whether or not it ran.
    g_source_attach(source, m_context);
    g_source_unref(source);
}

VPNError NetworkManagerClient::noAnswer(std::chrono::milliseconds deadline)
{
    return { VPNErrorCode::ConnectionFailed, describe("NetworkManager did not answer within ", deadline.count(), " ms"),
        VPNFailureReason::ServiceNotAnswering };
}

} // namespace kelo::platform
