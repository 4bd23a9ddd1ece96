// A loaded machine for a benchmark's figures: processes that only spin, as many as asked,
// started by the constructor and stopped by the destructor, each by its PID (SIGKILL, then
// waited for). A child that cannot be forked is left out and said on standard error; the
// figures then run with fewer. The children touch nothing of the parent's state: they spin
// from the fork until they are killed, so a parent with threads of its own forks them safely.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelo::bench {

class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (pid < 0)
                std::fprintf(stderr, "bench: could not start a busy process: %s\n", std::strerror(errno));
            else
                m_pids.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

    std::size_t running() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};

} // namespace kelo::bench
