/*
 * Presents a one-shot MainContextSource as a timer: scheduling queues it at once, and validity is
 * the source's own, so it ends just before the block runs.
 */
#include "platform/runloop/Timer.h"

#include "platform/runloop/MainContextSource.h"

namespace kelo::platform {

std::shared_ptr<Timer> Timer::scheduleOnMainRunLoop(std::chrono::duration<double> interval, Block fire)
{
    return std::shared_ptr<Timer>(new Timer(MainContextSource::fireOnce(interval, std::move(fire))));
}

Timer::Timer(std::shared_ptr<MainContextSource> source)
    : m_source(std::move(source))
{
}

void Timer::invalidate()
{
    m_source->invalidate();
}

bool Timer::isValid() const
{
    return m_source->isValid();
}

} // namespace kelo::platform
