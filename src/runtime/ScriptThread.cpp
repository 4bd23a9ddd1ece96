/*
 * Runs a run loop on a thread of its own and hands it blocks from other threads. The loop pointer,
 * guarded by `m_mutex`, is set before `start` returns and cleared after `teardown`; posting and
 * stopping reach the loop only while it is set.
 */
#include "runtime/ScriptThread.h"

#include "platform/check/Check.h"
#include "platform/runloop/RunLoop.h"

#include <future>

namespace kelo::runtime {

std::shared_ptr<ScriptThread> ScriptThread::start(platform::Block setup, platform::Block teardown)
{
    std::shared_ptr<ScriptThread> self(new ScriptThread);
    std::promise<void> looping;
    auto ready = looping.get_future();
    self->m_thread = std::thread([raw = self.get(), &looping, setup = std::move(setup), teardown = std::move(teardown)]() mutable {
        auto loop = platform::RunLoop::createForCurrentThread();
        {
            std::lock_guard lock(raw->m_mutex);
            raw->m_id = std::this_thread::get_id();
            raw->m_loop = loop.get();
        }
        looping.set_value();
        setup();
        loop->run();
        teardown();
        std::lock_guard lock(raw->m_mutex);
        raw->m_loop = nullptr;
    });
    ready.wait();
    return self;
}

ScriptThread::~ScriptThread()
{
    stop();
}

void ScriptThread::stop()
{
    KELO_DCHECK(!runsOnCurrentThread(), "stop is never called on the runtime's thread");
    {
        std::lock_guard lock(m_mutex);
        if (m_loop)
            m_loop->stop();
    }
    // A mutex of its own, since the ending thread still needs `m_mutex`. A second caller waits
    // here, then finds nothing to join.
    std::lock_guard joining(m_joining);
    if (m_thread.joinable())
        m_thread.join();
}

bool ScriptThread::runsOnCurrentThread() const
{
    return std::this_thread::get_id() == m_id;
}

void ScriptThread::post(platform::Block block)
{
    // Held across the call, so that the thread cannot clear the pointer and destroy the loop
    // meanwhile.
    std::lock_guard lock(m_mutex);
    if (m_loop)
        m_loop->post(std::move(block));
}

} // namespace kelo::runtime
