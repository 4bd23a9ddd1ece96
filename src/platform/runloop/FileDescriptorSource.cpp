/*
 * Hands the descriptor and callback to a repeating MainContextSource, which the main loop also
 * holds, so dropping the handle made here does not end the watch; invalidate does.
 */
#include "platform/runloop/FileDescriptorSource.h"

#include "platform/runloop/MainContextSource.h"

namespace kelo::platform {

std::shared_ptr<FileDescriptorSource> FileDescriptorSource::create(int fd, std::move_only_function<void()> onReadable)
{
    return std::shared_ptr<FileDescriptorSource>(new FileDescriptorSource(MainContextSource::watchReadable(fd, std::move(onReadable))));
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
