#include "platform/runloop/RunLoop.h"

#include "platform/check/Check.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
    , m_thread(std::this_thread::get_id())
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

bool RunLoop::runsOnCurrentThread() const
{
    return m_context ? std::this_thread::get_id() == m_thread : isMainThread();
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

namespace {

// One turn of `context` as g_main_context_iteration(context, TRUE) takes it, except that the
// wait for something to become ready lasts at most `longestWait` milliseconds. The limit is
// the poll's, not a source's: a timer source for it would be due after every slow caller and
// outrank the context's sources of lower priority (GTK draws below the default).
void turnWaitingAtMost(GMainContext* context, int longestWait)
{
    if (!g_main_context_acquire(context)) {
        g_main_context_iteration(context, FALSE); // another thread turns it: only what is ready
        return;
    }
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(16);
    gint timeout = -1;
    gint count = 0;
    while ((count = g_main_context_query(context, priority, &timeout, fds.data(), gint(fds.size()))) > gint(fds.size()))
        fds.resize(std::size_t(count));
    if (timeout < 0 || timeout > longestWait)
        timeout = longestWait;
    g_main_context_get_poll_func(context)(fds.data(), guint(count), timeout);
    g_main_context_check(context, priority, fds.data(), count);
    g_main_context_dispatch(context);
    g_main_context_release(context);
}

} // namespace

bool RunLoop::runUntil(const std::function<bool()>& finished, std::chrono::duration<double> timeout)
{
    KELO_DCHECK(!m_context && isMainThread(), "runUntil runs the main loop, on the main thread only");
    // What `finished` looks at may change on another thread without waking this loop, so the
    // loop waits at most 10 ms between looks.
    const double seconds = timeout.count();
    const std::int64_t deadline = g_get_monotonic_time() + std::int64_t((seconds > 0 ? std::min(seconds, 1e9) : 0) * 1e6);
    while (!finished() && g_get_monotonic_time() < deadline)
        turnWaitingAtMost(m_context ? m_context : g_main_context_default(), 10);
    return finished();
}

void RunLoop::stop()
{
    // Once the flag is set the owning thread may return from run() and destroy the loop:
    // nothing of it is read after that, the context is held on its own.
    GMainContext* context = g_main_context_ref(m_context ? m_context : g_main_context_default());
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
