// NetworkManager on the system bus, reached through libnm on a thread of the client's own.
//
// Guarantees
// - libnm is touched only on the client's thread, which runs a GLib main context of its own:
//   the NMClient, the objects it hands out, their signals and every libnm callback live
//   there. `post` and `perform` bring work onto that thread from any other thread, in the
//   order they were called.
// - `perform` blocks its caller until the work answers or `deadline` has passed; an answer
//   that comes later is dropped. It must not be called on the client's thread.
// - `create` fails (ConnectionFailed, ServiceNotRunning) when there is no system bus; on a bus
//   without NetworkManager it succeeds, and `isRunning` answers false until NetworkManager
//   comes. libnm follows NetworkManager leaving and coming back by itself.
// - Destroying the client ends its thread once the work already posted has run; work that
//   is still waiting for NetworkManager then ends unanswered.
#pragma once

#include "platform/vpn/VPNError.h"

#include "platform/vpn/networkmanager/LibNM.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

    static std::expected<std::unique_ptr<NetworkManagerClient>, VPNError> create();
    ~NetworkManagerClient();

    NetworkManagerClient(const NetworkManagerClient&) = delete;
    NetworkManagerClient& operator=(const NetworkManagerClient&) = delete;

    // Whether NetworkManager runs on the bus, as libnm last saw it. Any thread.
    bool isRunning() const;
    bool isCurrentThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    void post(std::function<void(NMClient*)> work);

    // Runs `work` on the client's thread; it answers once through the callable it is given,
    // at once or later from a libnm callback.
    template<typename T>
    std::expected<T, VPNError> perform(std::function<void(NMClient*, Answer<T>)> work, std::chrono::milliseconds deadline);

private:
    NetworkManagerClient() = default;
    void run(std::function<void(std::expected<void, VPNError>)> started);
    static VPNError noAnswer(std::chrono::milliseconds deadline);

    std::thread m_thread;
    GMainContext* m_context = nullptr; // the thread's; set before `create` returns
    GMainLoop* m_loop = nullptr;
    NMClient* m_client = nullptr;
    std::atomic<bool> m_running = false; // libnm's view, kept on the client's thread
};

template<typename T>
std::expected<T, VPNError> NetworkManagerClient::perform(std::function<void(NMClient*, Answer<T>)> work, std::chrono::milliseconds deadline)
{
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
