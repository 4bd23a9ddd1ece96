// Which queues' blocks the current thread is running, innermost first. Internal to
// platform/dispatch: a pool thread draining a serial queue, a `sync` caller running its
// block, or a pool thread running a global queue's block holds a RunningScope meanwhile.
//
// Guarantees
// - `isRunning(queue)` answers, on any thread, whether that thread is inside a block of
//   `queue`, also through nested `sync` calls onto other queues.
// - A scope costs two stores of a thread-local pointer and no allocation.
#pragma once

namespace kelo::platform {

class DispatchQueue;

class RunningScope {
public:
    explicit RunningScope(const DispatchQueue*);
    ~RunningScope();
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

    static bool isRunning(const DispatchQueue*);

private:
    const DispatchQueue* m_queue;
    const RunningScope* m_outer;
};

} // namespace kelo::platform
