#include "platform/vpn/networkmanager/NetworkManagerClient.h"

#include "platform/glib/GLibOwned.h"
#include "platform/vpn/Describe.h"

#include <future>

namespace kelo::platform {

std::expected<std::unique_ptr<NetworkManagerClient>, VPNError> NetworkManagerClient::create()
{
    std::unique_ptr<NetworkManagerClient> client(new NetworkManagerClient());
    std::promise<std::expected<void, VPNError>> started;
    auto outcome = started.get_future();
    client->m_thread = std::thread([&client = *client, &started] {
        client.run([&started](std::expected<void, VPNError> outcome) { started.set_value(std::move(outcome)); });
    });
    if (auto ready = outcome.get(); !ready) {
        client->m_thread.join();
        return std::unexpected(ready.error());
    }
    return client;
}

void NetworkManagerClient::run(std::function<void(std::expected<void, VPNError>)> started)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    NMClient* client = nm_client_new(nullptr, &error);
    if (!client) {
        GErrorOwned owned(error);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        started(std::unexpected(VPNError { VPNErrorCode::ConnectionFailed,
            describe("NetworkManager cannot be reached: ", owned->message), VPNFailureReason::ServiceNotRunning }));
        return;
    }
    m_context = context;
    m_client = client;
    m_loop = g_main_loop_new(context, FALSE);
    m_running = nm_client_get_nm_running(client);
    g_signal_connect(client, "notify::" NM_CLIENT_NM_RUNNING, G_CALLBACK(+[](NMClient* client, GParamSpec*, gpointer self) {
        static_cast<NetworkManagerClient*>(self)->m_running = nm_client_get_nm_running(client);
    }), this);
    started({});

    g_main_loop_run(m_loop);
    // Work posted before the end still runs; libnm's own pending callbacks end with the client.
    while (g_main_context_iteration(context, FALSE)) { }
    g_object_unref(client);
    while (g_main_context_iteration(context, FALSE)) { }
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

NetworkManagerClient::~NetworkManagerClient()
{
    if (!m_loop) // never started: `create` joined the thread already
        return;
    post([loop = m_loop](NMClient*) { g_main_loop_quit(loop); });
    if (isCurrentThread())
        m_thread.detach(); // the loop ends once this work returns
    else
        m_thread.join();
}

bool NetworkManagerClient::isRunning() const
{
    return m_running.load();
}

void NetworkManagerClient::post(std::function<void(NMClient*)> work)
{
    struct Posted {
        std::function<void(NMClient*)> work;
        NMClient* client;
    };
    // Always queued, also from the client's thread itself, so that work runs in posting order.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            posted->work(posted->client);
            return G_SOURCE_REMOVE;
        },
        new Posted { std::move(work), m_client }, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, m_context);
    g_source_unref(source);
}

VPNError NetworkManagerClient::noAnswer(std::chrono::milliseconds deadline)
{
    return { VPNErrorCode::ConnectionFailed, describe("NetworkManager did not answer within ", deadline.count(), " ms"),
        VPNFailureReason::ServiceNotRunning };
}

} // namespace kelo::platform
