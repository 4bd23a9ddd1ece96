// Two (or more) processes that do nothing but spin, to load the CPU the way a busy desktop
// does while a benchmark measures. Started by the constructor, each a child of this process
// (forked, so nothing is executed), and stopped by the destructor, each by its own PID: killed
// and waited for. A child also ends when this process dies (PR_SET_PDEATHSIG).
// Thread: the one that made it ends it.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelo::bench {

class CpuLoad {
public:
    explicit CpuLoad(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (child < 0)
                std::perror("bench: fork");
            else
                m_children.push_back(child);
        }
    }
    ~CpuLoad()
    {
        for (pid_t child : m_children) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        }
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    std::size_t running() const { return m_children.size(); }

private:
    std::vector<pid_t> m_children;
};

} // namespace kelo::bench
