// Evaluating a script expression from the main thread, for programs and tests that have
// nothing else to do meanwhile.
//
// Guarantees: called on the main thread; runs the main run loop (where the runtime creates
// its modules and where module work may need the main thread) until the runtime answers,
// then returns the answer. After `timeout` without an answer it returns an error;
// the evaluation itself goes on in the runtime.
#pragma once

#include "runtime/Bridge.h"

#include <chrono>
#include <limits>
#include <string>

namespace kelo::runtime {

[[nodiscard]] Bridge::EvaluationResult evaluateRunningMainLoop(Bridge&, std::string expression,
    std::chrono::duration<double> timeout = std::chrono::duration<double>(std::numeric_limits<double>::infinity()));

} // namespace kelo::runtime
