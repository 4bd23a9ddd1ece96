// The kelo program as a user starts it on a display, as a process of its own, and waiting
// for what it does.
#pragma once

#include "support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace kelo::test {

// `kelo ARGUMENTS`; killed when the test leaves it running.
class Kelo : public ChildProcess {
public:
    explicit Kelo(const std::vector<std::string>& arguments)
        : ChildProcess(KELO_PROGRAM, arguments)
    {
    }
};

template<typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return condition();
}

} // namespace kelo::test
