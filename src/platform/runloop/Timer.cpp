#include "platform/runloop/Timer.h"

#include "platform/runloop/MainContextSource.h"

#include <glib.h>

#include <cmath>
#include <limits>

namespace kelo::platform {

std::shared_ptr<Timer> Timer::scheduleOnMainRunLoop(double interval, Block fire)
{
    // GLib counts whole milliseconds: round up so that the timer never fires early.
    double milliseconds = interval > 0 ? std::ceil(interval * 1000) : 0; // NaN gives 0
    milliseconds = std::min(milliseconds, double(std::numeric_limits<guint>::max()));
    GSource* source = g_timeout_source_new(static_cast<guint>(milliseconds));
    return std::shared_ptr<Timer>(new Timer(
        MainContextSource::attach(source, MainContextSource::Firing::Once, std::move(fire))));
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
