// The state of a process the test signalled, as /proc tells it. Any thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace kelo::test {

// The process's state letter (R, S, T, Z...), or '?' when it is gone. A process reaped
// between the open and the read fails the read (ESRCH): that too is gone, not an error.
inline char processState(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return '?';
    std::array<char, 4096> buffer; // the whole line: the kernel answers it in one read
    const ssize_t count = ::read(file, buffer.data(), buffer.size());
    ::close(file);
    if (count <= 0)
        return '?';
    // The name in parentheses may itself hold ')': the state follows the last one.
    const std::string_view stat(buffer.data(), std::size_t(count));
    const auto close = stat.rfind(')');
    return close == std::string_view::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Whether the process runs (a zombie does not).
inline bool processRuns(pid_t pid)
{
    const char state = processState(pid);
    return state != '?' && state != 'Z';
}

} // namespace kelo::test
