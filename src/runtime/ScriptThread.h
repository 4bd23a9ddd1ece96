// The runtime's own thread: a run loop of its own on which all script work happens.
//
// Guarantees
// - `start` returns once the thread's run loop exists; `setup` then runs first on the
//   thread, before anything posted to it.
// - `post` may be called from any thread, also after the thread has stopped (the block
//   is then dropped unrun); posted blocks run on the thread in the order they were posted.
// - `stop` stops the loop, runs `teardown` on the thread and joins it; blocks still queued
//   are dropped. It returns once all that is done, also when called again or by another
//   thread meanwhile. Destroying the ScriptThread stops it. Its owner stops it explicitly
//   before tearing down what the thread's work uses: others hold the thread briefly too
//   (to `post`), and the last of them must not be the one left to stop it. Never call
//   `stop` on the thread itself.
// - `runsOnCurrentThread` answers, on any thread, whether the caller is this runtime's
//   thread (also in `setup` and `teardown`): what a member for that thread only checks.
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
    [[nodiscard]] static std::shared_ptr<ScriptThread> start(platform::Block setup, platform::Block teardown);
    ~ScriptThread();

    void post(platform::Block);
    void stop();
    bool runsOnCurrentThread() const;

private:
    ScriptThread() = default;

    std::thread::id m_id; // set by the thread before `start` returns
    std::mutex m_mutex;
    platform::RunLoop* m_loop = nullptr; // while the thread runs
    std::mutex m_joining;
    std::thread m_thread;
};

} // namespace kelo::runtime
