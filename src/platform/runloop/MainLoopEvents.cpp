/*
 * Serves descriptor watches and timers from one GLib source, which becomes ready when the epoll
 * set has an event or the earliest deadline passes. Each dispatch fires readable descriptors
 * first, then due timers. One mutex guards the watch map and the timer queue; it is released
 * before a handler runs, so handlers may add and remove watches and timers themselves.
 */
#include "platform/runloop/MainLoopEvents.h"

#include "platform/runloop/MainContextSource.h"

#include <glib.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelo::platform {

MainLoopEvents& MainLoopEvents::shared()
{
    static MainLoopEvents* events = new MainLoopEvents; // lives as long as the process
    return *events;
}

MainLoopEvents::MainLoopEvents()
    : m_epoll(epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epoll < 0) {
        std::perror("runloop: epoll_create1");
        std::abort();
    }
    static GSourceFuncs functions = {
        nullptr, // prepare: the ready time and the epoll descriptor say when
        nullptr, // check
        [](GSource* source, GSourceFunc callback, gpointer self) -> gboolean {
            return MainLoopEvents::dispatch(source, reinterpret_cast<int (*)(void*)>(callback), self);
        },
        nullptr, nullptr, nullptr,
    };
    m_source = g_source_new(&functions, sizeof(GSource));
    // There is no callback function, only the data pointer, which GLib passes to dispatch as
    // `self`.
    g_source_set_callback(m_source, nullptr, this, nullptr);
    // An epoll descriptor is itself readable while a descriptor in its set is ready, so GLib polls
    // this one for all of them.
    g_source_add_unix_fd(m_source, m_epoll, G_IO_IN);
    g_source_attach(m_source, g_main_context_default());
}

void MainLoopEvents::watch(int fd, std::shared_ptr<MainContextSource> source)
{
    std::lock_guard lock(m_mutex);
    epoll_event event {};
    event.events = EPOLLIN; // errors are always reported
    event.data.fd = fd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        std::perror("runloop: watching a descriptor");
        return;
    }
    m_watches[fd] = std::move(source);
}

void MainLoopEvents::unwatch(int fd)
{
    // Released after the lock, since dropping the last reference destroys the source.
    std::shared_ptr<MainContextSource> released;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_watches.find(fd);
        if (found == m_watches.end())
            return;
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        released = std::move(found->second);
        m_watches.erase(found);
    }
}

void MainLoopEvents::fireAfter(std::chrono::duration<double> delay, std::shared_ptr<MainContextSource> source)
{
    // Whole microseconds, rounded up, so that a timer never fires early.
    const double microseconds = std::chrono::duration<double, std::micro>(delay).count();
    // A delay of 1.5 microseconds waits 2. The cap of 1e15, about 31 years, keeps even an infinite
    // delay within the integer's range.
    const double wait = microseconds > 0 ? std::ceil(microseconds) : 0; // NaN gives 0
    std::int64_t deadline = g_get_monotonic_time() + static_cast<std::int64_t>(std::min(wait, 1e15));
    std::lock_guard lock(m_mutex);
    // With 500 at the front, a new deadline of 300 moves the ready time, while 700 leaves it
    // alone.
    bool earliest = m_timers.empty() || deadline < m_timers.top().deadline;
    m_timers.push({ deadline, m_nextOrder++, std::move(source) });
    if (earliest)
        g_source_set_ready_time(m_source, deadline); // wakes the loop when called from elsewhere
}

int MainLoopEvents::dispatch(GSource*, int (*)(void*), void* self)
{
    auto& events = *static_cast<MainLoopEvents*>(self);
    events.dispatchReadable();
    events.dispatchDueTimers();
    return G_SOURCE_CONTINUE;
}

void MainLoopEvents::dispatchReadable()
{
    std::array<epoll_event, 64> ready;
    // Timeout 0 because GLib has done the waiting; a turn caused by a timer alone may find nothing
    // here.
    int count = epoll_wait(m_epoll, ready.data(), int(ready.size()), 0);
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<MainContextSource> source;
        {
            std::lock_guard lock(m_mutex);
            // Looked up anew for each event, because an earlier handler in this batch may have
            // unwatched the descriptor. The copied pointer keeps the source alive if its handler
            // unwatches it.
            auto found = m_watches.find(ready[i].data.fd);
            if (found != m_watches.end())
                source = found->second;
        }
        if (source)
            source->fire(); // more left than fit here: epoll reports them again next turn
    }
}

void MainLoopEvents::dispatchDueTimers()
{
    std::int64_t now = g_get_monotonic_time();
    std::vector<std::shared_ptr<MainContextSource>> due;
    {
        std::lock_guard lock(m_mutex);
        // Due timers are collected before one fires, so a handler that adds a zero-delay timer
        // gets it on a later turn and cannot hold up this one.
        while (!m_timers.empty() && m_timers.top().deadline <= now) {
            due.push_back(m_timers.top().source);
            m_timers.pop();
        }
        // Set under the lock, so it cannot overwrite an earlier deadline that fireAfter has just
        // set. -1 clears the ready time; a past one left in place would wake every turn.
        g_source_set_ready_time(m_source, m_timers.empty() ? -1 : m_timers.top().deadline);
    }
    for (auto& source : due)
        source->fire();
}

} // namespace kelo::platform
