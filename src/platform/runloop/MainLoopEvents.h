// The main run loop's one source for every descriptor watch and timer of MainContextSource.
// Internal to platform/runloop.
//
// Why one source: the GLib main loop looks at every attached source on every turn, so a
// thousand sockets and a thousand timers as sources of their own would make each turn cost
// thousands of steps. Here descriptors wait in one epoll set and timers in one queue ordered
// by deadline; a turn costs what is ready.
//
// Guarantees: `watch`, `unwatch` and `fireAfter` may be called from any thread. Handlers run
// on the main thread, from the GLib default main context, at default priority. Timers due
// together fire in the order they were added; a timer never fires before its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

using GSource = struct _GSource;

namespace kelo::platform {

class MainContextSource;

class MainLoopEvents {
public:
    static MainLoopEvents& shared();

    void watch(int fd, std::shared_ptr<MainContextSource>);
    void unwatch(int fd);
    void fireAfter(std::chrono::duration<double> delay, std::shared_ptr<MainContextSource>);

private:
    MainLoopEvents();
    static int dispatch(GSource*, int (*)(void*), void* self);
    void dispatchReadable();
    void dispatchDueTimers();

    struct Timer {
        std::int64_t deadline; // monotonic microseconds
        std::uint64_t order;
        std::shared_ptr<MainContextSource> source;
        bool operator>(const Timer& other) const { return deadline != other.deadline ? deadline > other.deadline : order > other.order; }
    };

    GSource* m_source;
    int m_epoll;
    std::mutex m_mutex;
    std::unordered_map<int, std::shared_ptr<MainContextSource>> m_watches;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    std::uint64_t m_nextOrder = 0;
};

} // namespace kelo::platform
