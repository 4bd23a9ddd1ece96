// The runtime's own thread: a run loop of its own on which all script work happens.
//
// Guarantees
// - `start` returns once the thread's run loop exists; `setup` then runs first on the
//   thread, before anything posted to it.
// - `post` may be called from any thread, also after the thread has stopped (the block
//   is then dropped unrun); posted blocks run on the thread in the order they were posted.
// - Destroying the ScriptThread stops its loop, runs `teardown` on the thread and joins
//   it; blocks still queued are dropped. It must be destroyed on another thread: others
//   hold it only weakly (see `post`), the owner is the runtime on the main thread.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <memory>
#include <mutex>
#include <thread>

namespace kelo::platform {
class RunLoop;
}

namespace kelo::runtime {

class ScriptThread {
public:
    static std::shared_ptr<ScriptThread> start(platform::Block setup, platform::Block teardown);
    ~ScriptThread();

    void post(platform::Block);

private:
    ScriptThread() = default;

    std::mutex m_mutex;
    platform::RunLoop* m_loop = nullptr; // while the thread runs
    std::thread m_thread;
};

} // namespace kelo::runtime
