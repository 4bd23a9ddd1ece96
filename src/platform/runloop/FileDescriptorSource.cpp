#include "platform/runloop/FileDescriptorSource.h"

#include "platform/runloop/MainContextSource.h"

#include <glib-unix.h>

namespace kelo::platform {

std::shared_ptr<FileDescriptorSource> FileDescriptorSource::create(int fd, std::move_only_function<void()> onReadable)
{
    GSource* source = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_ERR));
    // A unix-fd source calls back with (fd, condition, data); the handler needs only the data.
    GUnixFDSourceFunc trampoline = [](int, GIOCondition, void* data) { return MainContextSource::dispatch(data); };
    return std::shared_ptr<FileDescriptorSource>(new FileDescriptorSource(MainContextSource::attach(source,
        MainContextSource::Firing::Repeatedly, std::move(onReadable), reinterpret_cast<MainContextSource::Callback>(trampoline))));
}

FileDescriptorSource::FileDescriptorSource(std::shared_ptr<MainContextSource> source)
    : m_source(std::move(source))
{
}

void FileDescriptorSource::invalidate()
{
    m_source->invalidate();
}

} // namespace kelo::platform
