// `kelo --eval -` with a script that hands over to the test at chosen moments: the script
// calls `await step('NAME', ms)`, which writes "kelo-step: NAME" on standard error and waits
// `ms` (700 by default); the test's action for that step runs as soon as the line shows,
// while kelo keeps running (a daemon stopped or killed, a file damaged). Steps are taken in
// the order given, each once.
#pragma once

#include "support/KeloEval.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelo::test {

struct KeloStep {
    std::string name;
    std::function<void()> action;
};

struct SteppedEval {
    EvalRun eval;
    // Per step, in milliseconds since 1970 (as the script's Date.now()): when its action ended,
    // and when the script went on after its wait; -1 for a step not reached.
    std::vector<long long> actedAt;
    std::vector<long long> wentOnAt;
    std::vector<std::string> late; // the steps whose action ended after the script went on
};

// The script, after scriptPrelude and the step helper, as in evaluateInKelo; kelo is killed
// after `timeout`. With `runner`, kelo runs through that program and its arguments.
SteppedEval evaluateWithSteps(const std::string& script, std::vector<KeloStep> steps, std::chrono::seconds timeout,
    const std::vector<std::string>& runner = {});

} // namespace kelo::test
