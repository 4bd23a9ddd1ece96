/*
 * Ties a handler to a descriptor or a delay and registers the pair with MainLoopEvents, which
 * calls back through fire. The handler pointer is the whole state: it is set while the source is
 * valid, and invalidate or a one-shot fire empties it. The mutex covers just that pointer, never a
 * running handler.
 */
#include "platform/runloop/MainContextSource.h"

#include "platform/runloop/MainLoopEvents.h"

namespace kelo::platform {

std::shared_ptr<MainContextSource> MainContextSource::watchReadable(int fd, Handler handler)
{
    std::shared_ptr<MainContextSource> source(new MainContextSource(Firing::Repeatedly, fd, std::move(handler)));
    MainLoopEvents::shared().watch(fd, source);
    return source;
}

std::shared_ptr<MainContextSource> MainContextSource::fireOnce(std::chrono::duration<double> delay, Handler handler)
{
    std::shared_ptr<MainContextSource> source(new MainContextSource(Firing::Once, -1, std::move(handler)));
    MainLoopEvents::shared().fireAfter(delay, source);
    return source;
}

MainContextSource::MainContextSource(Firing firing, int fd, Handler handler)
    : m_firing(firing)
    , m_fd(fd)
    , m_handler(std::make_shared<Handler>(std::move(handler)))
{
}

void MainContextSource::invalidate()
{
    // Outlives the locked block, so a handler destroyed here, with its captures, goes after the
    // mutex is released.
    std::shared_ptr<Handler> released;
    {
        std::lock_guard lock(m_mutex);
        released = std::move(m_handler);
    }
    // Just the call that took the handler unwatches, so a repeated invalidate cannot drop a later
    // watch on a reused descriptor number.
    if (released && m_fd >= 0)
        MainLoopEvents::shared().unwatch(m_fd);
    // A timer's entry stays queued until its time; without its handler it does nothing.
}

bool MainContextSource::isValid() const
{
    std::lock_guard lock(m_mutex);
    return m_handler != nullptr;
}

void MainContextSource::fire()
{
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard lock(m_mutex);
        // Moving the handler out makes isValid answer false already while a one-shot handler runs.
        if (m_firing == Firing::Once)
            handler = std::move(m_handler);
        else
            handler = m_handler; // our copy keeps it alive if another thread invalidates
    }
    if (handler)
        (*handler)();
}

} // namespace kelo::platform
