/*
 * Keeps each script timer as a GLib timeout source on the calling thread's default main context,
 * in a map keyed by numbers counted up from 1. A source carries only the number, and `fire` looks
 * the timer up by it when the timeout comes.
 */
#include "runtime/ScriptTimers.h"

#include <cmath>
#include <limits>

namespace kelo::runtime {

namespace {

struct FireData {
    ScriptTimers* timers;
    int id;
};

} // namespace

ScriptTimers::ScriptTimers(ScriptEngine& engine)
    : m_engine(engine)
{
}

ScriptTimers::~ScriptTimers()
{
    for (auto& [id, timer] : m_timers) {
        g_source_destroy(timer.source);
        g_source_unref(timer.source);
    }
}

int ScriptTimers::add(JSCValue* callback, std::chrono::duration<double, std::milli> delay, bool repeats)
{
    int id = ++m_lastId;
    // Whole milliseconds, rounded up so that a timer never fires early.
    double interval = std::min(std::ceil(std::max(delay.count(), 0.0)), double(std::numeric_limits<guint>::max()));
    // A delay of 1.2 waits 2 ms, a negative one 0.
    GSource* source = g_timeout_source_new(static_cast<guint>(interval));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* fire = static_cast<FireData*>(data);
            return fire->timers->fire(fire->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new FireData { this, id }, [](gpointer data) { delete static_cast<FireData*>(data); });
    g_source_attach(source, g_main_context_get_thread_default());
    m_timers.emplace(id, Timer { ValueRef::retain(callback), source, repeats });
    return id;
}

void ScriptTimers::clear(int id)
{
    auto found = m_timers.find(id);
    if (found == m_timers.end())
        return;
    // Destroying takes the source off its context; the unref gives up the reference held since
    // `add`.
    g_source_destroy(found->second.source);
    g_source_unref(found->second.source);
    m_timers.erase(found);
}

// Returns whether the timer stays armed.
bool ScriptTimers::fire(int id)
{
    auto found = m_timers.find(id);
    if (found == m_timers.end())
        return false;
    ValueRef callback = found->second.callback; // the callback may clear its own timer
    // A one-shot leaves the map before the call, so its number is already unknown inside its own
    // callback.
    if (!found->second.repeats)
        clear(id);
    m_engine.call(callback.get(), {});
    // Looked up again, because the callback may have cleared this timer or added others.
    return m_timers.contains(id);
}

} // namespace kelo::runtime
