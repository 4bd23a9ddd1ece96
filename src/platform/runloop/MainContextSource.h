// What the main run loop calls back: a handler run each time a descriptor is readable, or
// once after a delay, until it is invalidated. The one piece under timers and
// file-descriptor sources. Internal to platform/runloop.
//
// Guarantees
// - The handler runs on the main thread only, one call at a time with everything else on
//   the main run loop.
// - `invalidate` may be called from any thread, any number of times. Once it has returned
//   no new call of the handler starts; called on the main thread, that means no call
//   comes at all after it. A call already running on the main thread when another thread
//   invalidates finishes normally.
// - The main run loop holds the source, and so its handler and what the handler captured,
//   until the source is invalidated or a one-shot source has fired. The handler is
//   released right after that, on the thread that ended it.
// - The cost of a turn of the main run loop grows with what is ready, not with how many
//   sources wait: thousands of sockets and timers may wait at once (MainLoopEvents.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kelo::platform {

class MainContextSource : public std::enable_shared_from_this<MainContextSource> {
public:
    using Handler = std::move_only_function<void()>;

    // Calls the handler each time `fd` is readable (or in error). Any thread.
    [[nodiscard]] static std::shared_ptr<MainContextSource> watchReadable(int fd, Handler);
    // Calls the handler once, no earlier than `delay` from now. Any thread.
    static std::shared_ptr<MainContextSource> fireOnce(std::chrono::duration<double> delay, Handler);

    void invalidate();
    bool isValid() const;

    // For the main run loop: runs the handler (once, for a one-shot source) unless invalid.
    void fire();

private:
    enum class Firing { Once, Repeatedly };
    MainContextSource(Firing, int fd, Handler);

    const Firing m_firing;
    const int m_fd; // -1 for a timer
    mutable std::mutex m_mutex;
    std::shared_ptr<Handler> m_handler; // empty once invalid
};

} // namespace kelo::platform
