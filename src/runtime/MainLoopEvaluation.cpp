/*
 * Makes an asynchronous evaluation look like a plain call: it hands over the expression, then runs
 * the main loop until an answer or a timer stops it. The answer is carried from the runtime's
 * thread to the main thread before it is stored, so the result needs no lock.
 */
#include "runtime/MainLoopEvaluation.h"

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <cmath>
#include <memory>
#include <optional>

namespace kelo::runtime {

Bridge::EvaluationResult evaluateRunningMainLoop(Bridge& bridge, std::string expression, std::chrono::duration<double> timeout)
{
    auto& mainLoop = platform::RunLoop::main();
    // Shared with the answer, which may still arrive after a time-out.
    auto result = std::make_shared<std::optional<Bridge::EvaluationResult>>();
    bridge.evaluate(std::move(expression), [result, &mainLoop](Bridge::EvaluationResult answer) {
        mainLoop.post([result, &mainLoop, answer = std::move(answer)]() mutable {
            *result = std::move(answer);
            mainLoop.stop();
        });
    });
    bool timedOut = false;
    std::shared_ptr<platform::Timer> guard;
    if (std::isfinite(timeout.count())) {
        guard = platform::Timer::scheduleOnMainRunLoop(timeout, [&timedOut, &mainLoop] {
            timedOut = true;
            mainLoop.stop();
        });
    }
    // Other code may stop the main loop too, so it is run again until there is an answer or a
    // time-out.
    while (!*result && !timedOut)
        mainLoop.run();
    // The timer's callback refers to locals of this function, so it is cancelled before they go.
    if (guard)
        guard->invalidate();
    if (!*result)
        return std::unexpected("no answer from the script runtime within " + std::to_string(timeout.count()) + " s");
    return std::move(**result);
}

} // namespace kelo::runtime
