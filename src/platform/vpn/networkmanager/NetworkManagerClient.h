// NetworkManager on the system bus, reached through libnm on a thread of the client's own.
//
// Guarantees
// - libnm is touched only on the client's thread, which runs a GLib main context of its own:
//   the NMClient, the objects it hands out, their signals and every libnm callback live
//   there. `post` and `perform` bring work onto that thread from any other thread, and it
//   runs in the order it was posted.
// - Nothing waits for NetworkManager to answer at creation: libnm's client is made in the
//   background, and work posted before it is ready waits for it (a NetworkManager that hangs
//   costs each caller its own deadline, not a stall at start-up). The client is made again a
//   second later when making it fails.
// - `perform` blocks its caller until the work answers or `deadline` has passed; an answer
//   that comes later is dropped. It must not be called on the client's thread.
// - `create` fails (ConnectionFailed, ServiceNotRunning) when there is no system bus.
//   libnm follows NetworkManager leaving and coming back by itself.
// - Destroying the client ends its thread once the work already posted and ready to run has
//   run; work still waiting for the client ends unanswered.
#pragma once

#include "platform/check/ThreadChecker.h"
#include "platform/vpn/VPNError.h"
#include "platform/vpn/networkmanager/LibNM.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace kelo::platform {

class NetworkManagerClient {
public:
    template<typename T>
    using Answer = std::function<void(std::expected<T, VPNError>)>;
    using Work = std::function<void(NMClient*)>;

    // Whether NetworkManager owns its name on the system bus now, as the bus says (it does not
    // ask NetworkManager, so a NetworkManager that hangs still counts). Blocking, briefly.
    static bool isOnSystemBus();

    [[nodiscard]] static std::expected<std::unique_ptr<NetworkManagerClient>, VPNError> create();
    ~NetworkManagerClient();

    NetworkManagerClient(const NetworkManagerClient&) = delete;
    NetworkManagerClient& operator=(const NetworkManagerClient&) = delete;

    void post(Work);

    // Runs `work` on the client's thread; it answers once through the callable it is given,
    // at once or later from a libnm callback.
    template<typename T>
    [[nodiscard]] std::expected<T, VPNError> perform(std::function<void(NMClient*, Answer<T>)> work, std::chrono::milliseconds deadline);

private:
    NetworkManagerClient() = default;
    void run(std::function<void(std::expected<void, VPNError>)> started);
    void makeClient();
    static VPNError noAnswer(std::chrono::milliseconds deadline);

    std::thread m_thread;
    GMainContext* m_context = nullptr; // the thread's; set before `create` returns
    GMainLoop* m_loop = nullptr;
    ThreadChecker m_clientThread;
    // The client's thread only.
    NMClient* m_client = nullptr; // none until libnm has made it
    std::deque<Work> m_waiting; // posted before the client was made
};

template<typename T>
std::expected<T, VPNError> NetworkManagerClient::perform(std::function<void(NMClient*, Answer<T>)> work, std::chrono::milliseconds deadline)
{
    KELO_DCHECK(std::this_thread::get_id() != m_thread.get_id(), "perform waits for the client's thread, so never runs on it");
    struct Outcome {
        std::mutex lock;
        std::condition_variable answered;
        std::optional<std::expected<T, VPNError>> answer;
    };
    auto outcome = std::make_shared<Outcome>();
    post([outcome, work = std::move(work)](NMClient* client) {
        work(client, [outcome](std::expected<T, VPNError> answer) {
            std::scoped_lock lock(outcome->lock);
            if (!outcome->answer) {
                outcome->answer = std::move(answer);
                outcome->answered.notify_all();
            }
        });
    });
    std::unique_lock lock(outcome->lock);
    if (!outcome->answered.wait_for(lock, deadline, [&] { return outcome->answer.has_value(); }))
        return std::unexpected(noAnswer(deadline));
    return std::move(*outcome->answer);
}

} // namespace kelo::platform
