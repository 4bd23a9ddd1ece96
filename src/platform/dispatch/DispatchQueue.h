// Dispatch queues: where the process runs work off the main thread.
//
// Guarantees
// - Every queue accepts work from any thread, at any time.
// - A serial queue (SerialQueue.h) runs one block at a time, in the order in which the
//   blocks were submitted; `sync` blocks and due `after` blocks take their place in that
//   order like any other.
// - The global queue of a quality-of-service class is concurrent: its blocks run on the
//   shared pool, several at once, in no fixed order. All classes share that one pool;
//   the class names the queue and changes nothing else on this platform.
// - All queued work runs on one process-wide pool of a few threads (ThreadPool.h). No queue
//   owns a thread, so thousands of queues with work in them add no threads.
// - `async` returns at once. `sync` returns after the block has run and everything the
//   block did is visible to the caller. `after(delay, block)` submits the block
//   asynchronously once now + delay has passed, never earlier; a negative, zero or NaN
//   delay means now.
// - A block holds what it captures until it has run; it is destroyed right after it ran,
//   on the thread that ran it. Work submitted to a queue keeps the queue alive.
// - `runsOnCurrentThread` answers, on any thread, whether the caller is inside a block of
//   this queue (run by the pool or by a `sync` caller, also through nested `sync` calls
//   onto other queues): what a member that must run on a queue checks (platform/check).
//
// Failure
// - A block must not throw: an exception that leaves a block terminates the process.
// - `sync` onto a serial queue that the calling thread is already running a block of
//   would wait for itself forever; it is reported on standard error with the queue's
//   label and the process aborts (in every build).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kelo::platform {

using Block = std::move_only_function<void()>;

enum class QualityOfService {
    UserInteractive,
    UserInitiated,
    Default,
    Utility,
    Background,
};

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    // The global concurrent queue of a class; it lives as long as the process.
    [[nodiscard]] static std::shared_ptr<DispatchQueue> global(QualityOfService = QualityOfService::Default);

    virtual const std::string& label() const = 0;
    bool runsOnCurrentThread() const;
    virtual void async(Block) = 0;
    virtual void after(std::chrono::duration<double> delay, Block) = 0;

    // Runs `work` on this queue while the caller waits, and returns what it returned.
    template<typename Work>
    std::invoke_result_t<Work&> sync(Work&& work)
    {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            syncInvoke(BlockRef(work));
        } else {
            std::optional<Result> result;
            auto store = [&] { result.emplace(work()); };
            syncInvoke(BlockRef(store));
            return std::move(*result);
        }
    }

protected:
    // A borrowed callable for `sync`: the caller's block lives on the caller's stack for
    // the whole wait, so nothing is copied or allocated.
    class BlockRef {
    public:
        template<typename Work>
        explicit BlockRef(Work& work)
            : m_object(&work)
            , m_call([](void* object) { (*static_cast<Work*>(object))(); })
        {
        }
        void operator()() const noexcept { m_call(m_object); }

    private:
        void* m_object;
        void (*m_call)(void*);
    };

    virtual void syncInvoke(BlockRef) = 0;
};

} // namespace kelo::platform
