// A run-loop source that reports a file descriptor as readable on the main thread.
//
// Guarantees
// - `onReadable` is called on the main thread each time the loop finds the descriptor
//   readable (or in error), until the source is invalidated. It must consume what is
//   pending, or it is called again at once.
// - `invalidate` may be called from any thread, any number of times; once it has returned
//   no new callback starts (see MainContextSource.h). The run loop holds the callback
//   until then.
// - The source does not own the descriptor: closing it is the caller's, after
//   `invalidate`.
#pragma once

#include <functional>
#include <memory>

namespace kelo::platform {

class MainContextSource;

class FileDescriptorSource {
public:
    // Adds the source to the main run loop; any thread.
    [[nodiscard]] static std::shared_ptr<FileDescriptorSource> create(int fd, std::move_only_function<void()> onReadable);

    void invalidate();

private:
    explicit FileDescriptorSource(std::shared_ptr<MainContextSource>);
    std::shared_ptr<MainContextSource> m_source;
};

} // namespace kelo::platform
