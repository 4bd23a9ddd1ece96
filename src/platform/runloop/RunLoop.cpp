#include "platform/runloop/RunLoop.h"

#include "platform/runloop/Timer.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kelo::platform {

RunLoop& RunLoop::main()
{
    static RunLoop* loop = new RunLoop(nullptr); // lives as long as the process
    return *loop;
}

std::unique_ptr<RunLoop> RunLoop::createForCurrentThread()
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    return std::unique_ptr<RunLoop>(new RunLoop(context));
}

RunLoop::RunLoop(GMainContext* context)
    : m_context(context)
{
}

RunLoop::~RunLoop()
{
    if (!m_context)
        return;
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
}

bool RunLoop::isMainThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void RunLoop::run()
{
    if (!m_context && !isMainThread()) {
        std::fprintf(stderr, "runloop: the main run loop can only run on the main thread\n");
        std::abort();
    }
    while (!m_stopRequested.exchange(false))
        g_main_context_iteration(m_context, TRUE);
}

bool RunLoop::runUntil(const std::function<bool()>& finished, double seconds)
{
    bool late = false;
    auto deadline = Timer::scheduleOnMainRunLoop(seconds, [&late] { late = true; });
    while (!finished() && !late) {
        // What `finished` looks at may change on another thread without waking this loop.
        auto tick = Timer::scheduleOnMainRunLoop(0.01, [] {});
        g_main_context_iteration(m_context, TRUE);
        tick->invalidate();
    }
    deadline->invalidate();
    return finished();
}

void RunLoop::stop()
{
    // Once the flag is set the owning thread may return from run() and destroy the loop:
    // nothing of it is read after that, the context is held on its own.
    GMainContext* context = g_main_context_ref(m_context);
    m_stopRequested = true;
    g_main_context_wakeup(context); // the wake-up stays pending if the loop is not polling yet
    g_main_context_unref(context);
}

void RunLoop::post(Block block)
{
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(block));
        if (std::exchange(m_postScheduled, true))
            return;
    }
    // One idle source runs every block posted until it dispatches.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &RunLoop::runPosted, this, nullptr);
    g_source_attach(source, m_context);
    g_source_unref(source);
}

int RunLoop::runPosted(void* self)
{
    auto& loop = *static_cast<RunLoop*>(self);
    std::deque<Block> blocks;
    {
        std::lock_guard lock(loop.m_mutex);
        blocks.swap(loop.m_posted);
        loop.m_postScheduled = false;
    }
    while (!blocks.empty()) {
        Block block = std::move(blocks.front());
        blocks.pop_front();
        block();
    }
    return G_SOURCE_REMOVE;
}

} // namespace kelo::platform
