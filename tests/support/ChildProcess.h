// The tests' one way to run a program as a process of its own: found as posix_spawnp finds
// it, in this process's environment (the test bed's) plus the given variables, its standard
// input the given text (then closed), its standard output and error collected through pipes.
// Every wait reads both outputs as they come, so a program that writes much never stalls on
// a full pipe, and is limited in time. The PID is signalled only while the program is ours
// (not yet reaped); a program still running when its ChildProcess goes is killed (SIGKILL)
// and reaped. Test-thread only. A program that cannot be started throws std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

using namespace std::chrono_literals;

struct ChildRun {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::string_view input;
    std::vector<std::string> extraEnvironment;
    // Called once, while the program still runs, when its standard error first holds `marker`.
    std::string marker;
    std::function<void(pid_t)> whileRunning;
    // Called while the program runs, each time its standard error has grown, with all of it.
    std::function<void(const std::string&)> onErrorOutput;
    std::chrono::seconds timeout { 20 }; // runProgram's limit: then the program is killed
};

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int number) const;
    // Whether the program still runs; reaps it once it has ended.
    bool running();
    // Its exit status (or 128 + signal) once it has ended within `timeout`; -1 while it runs on.
    int exitStatus(std::chrono::milliseconds timeout = 10s);
    // Reads standard output until it holds `text` or the time is up; answers whether it does.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Waits for the program to end and close its outputs, killing it after `timeout`; answers
    // its status and all of its output.
    ChildRun finish(std::chrono::milliseconds timeout = 20s);

    // What the program has written so far.
    const std::string& output();
    const std::string& errors();

private:
    // Reads what the outputs hold, waiting at most `timeout` for something to happen (output,
    // its end); reaps the program once it has ended.
    void pump(std::chrono::milliseconds timeout);
    bool outputsOpen() const { return m_out >= 0 || m_err >= 0; }
    void reap(int options);

    ChildOptions m_options;
    pid_t m_pid = -1;
    int m_ended = -1; // pidfd: readable once the program has ended
    int m_out = -1;
    int m_err = -1;
    int m_status = -1;
    bool m_inputShort = false; // not all of the input went in: the program is killed at finish
    bool m_watched = false;
    ChildRun m_run;
};

// Runs the program to its end (killed after `options.timeout`).
ChildRun runProgram(const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& = {});

} // namespace kelo::test
