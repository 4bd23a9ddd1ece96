#include "platform/runloop/MainContextSource.h"

#include <glib.h>

namespace kelo::platform {

MainContextSource::Callback MainContextSource::plainCallback()
{
    return reinterpret_cast<Callback>(&MainContextSource::dispatch);
}

std::shared_ptr<MainContextSource> MainContextSource::attach(GSource* source, Firing firing, Handler handler, Callback callback)
{
    std::shared_ptr<MainContextSource> self(new MainContextSource(source, firing, std::move(handler)));
    // While attached, the source owns one reference to us: dropped when GLib destroys it.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(callback), new std::shared_ptr<MainContextSource>(self),
        [](void* data) { delete static_cast<std::shared_ptr<MainContextSource>*>(data); });
    g_source_attach(source, g_main_context_default());
    return self;
}

MainContextSource::MainContextSource(GSource* source, Firing firing, Handler handler)
    : m_source(source)
    , m_firing(firing)
    , m_handler(std::make_shared<Handler>(std::move(handler)))
{
}

MainContextSource::~MainContextSource()
{
    g_source_unref(m_source);
}

void MainContextSource::invalidate()
{
    std::shared_ptr<Handler> released;
    {
        std::lock_guard lock(m_mutex);
        released = std::move(m_handler);
    }
    // Destroying an already destroyed source does nothing; we still hold our reference.
    g_source_destroy(m_source);
}

bool MainContextSource::isValid() const
{
    std::lock_guard lock(m_mutex);
    return m_handler != nullptr;
}

int MainContextSource::dispatch(void* data)
{
    auto& self = **static_cast<std::shared_ptr<MainContextSource>*>(data);
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard lock(self.m_mutex);
        if (self.m_firing == Firing::Once)
            handler = std::move(self.m_handler);
        else
            handler = self.m_handler; // our copy keeps it alive if another thread invalidates
    }
    if (!handler)
        return G_SOURCE_REMOVE;
    (*handler)();
    return self.m_firing == Firing::Once ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

} // namespace kelo::platform
