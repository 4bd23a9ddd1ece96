// Runs a program as a process of its own, in this process's environment (the test bed's)
// plus the given variables, gives it its standard input and collects its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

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
    std::chrono::seconds timeout { 20 }; // then the program is killed
};

ChildRun runProgram(const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& = {});

} // namespace kelo::test
