// A GLib source on the main run loop that calls a handler until it is invalidated: the one
// piece under timers and file-descriptor sources. Internal to platform/runloop.
//
// Guarantees
// - The handler runs on the main thread only (the loop dispatches it there).
// - `invalidate` may be called from any thread, any number of times. Once it has returned
//   no new call of the handler starts; called on the main thread, that means no call
//   comes at all after it. A call already running on the main thread when another thread
//   invalidates finishes normally.
// - The main run loop holds the source, and so its handler and what the handler captured,
//   until the source is invalidated or a one-shot source has fired. The handler is
//   released right after that, on the thread that ended it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

using GSource = struct _GSource;

namespace kelo::platform {

class MainContextSource : public std::enable_shared_from_this<MainContextSource> {
public:
    enum class Firing { Once, Repeatedly };
    using Handler = std::move_only_function<void()>;

    // The callback GLib calls with the data that `attach` sets: `dispatch` itself for
    // plain sources, or a trampoline of the source's own callback type that forwards the data.
    using Callback = void (*)();

    // Takes over a new, unattached source and attaches it to the main run loop.
    static std::shared_ptr<MainContextSource> attach(GSource*, Firing, Handler, Callback = plainCallback());
    static int dispatch(void* data);
    ~MainContextSource();

    void invalidate();
    bool isValid() const;

private:
    MainContextSource(GSource*, Firing, Handler);
    static Callback plainCallback();

    GSource* const m_source;
    const Firing m_firing;
    mutable std::mutex m_mutex;
    std::shared_ptr<Handler> m_handler; // empty once invalid
};

} // namespace kelo::platform
