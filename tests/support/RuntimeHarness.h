// Drives a real script runtime from a test on the main thread: runs the main run loop
// (module instances are created there) until the runtime answers.
#pragma once

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "runtime/Bridge.h"
#include "runtime/MainLoopEvaluation.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace kelo::test {

// Runs the main loop until `finished` says so or the time is up.
inline bool runMainLoopUntil(const std::function<bool()>& finished, double seconds = 10)
{
    return platform::RunLoop::main().runUntil(finished, std::chrono::duration<double>(seconds));
}

inline runtime::Bridge::EvaluationResult evaluate(runtime::Bridge& bridge, std::string expression, double seconds = 10)
{
    return runtime::evaluateRunningMainLoop(bridge, std::move(expression), std::chrono::duration<double>(seconds));
}

// A bundle file in a temporary directory, removed with the object.
class BundleFile {
public:
    explicit BundleFile(const std::string& source)
        : m_directory(std::filesystem::temp_directory_path() / ("kelo-bundle-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++)))
    {
        std::filesystem::create_directories(m_directory);
        std::ofstream(path()) << source;
    }
    ~BundleFile() { std::filesystem::remove_all(m_directory); }
    std::filesystem::path path() const { return m_directory / "test.jsbundle"; }

private:
    static int& counter()
    {
        static int next = 0;
        return next;
    }
    std::filesystem::path m_directory;
};

class BundleDelegate : public runtime::BridgeDelegate {
public:
    explicit BundleDelegate(std::optional<std::filesystem::path> path)
        : m_path(std::move(path))
    {
    }
    std::optional<std::filesystem::path> sourceURLForBridge(runtime::Bridge&) override
    {
        ++asked;
        return m_path;
    }
    int asked = 0;

private:
    std::optional<std::filesystem::path> m_path;
};

} // namespace kelo::test
