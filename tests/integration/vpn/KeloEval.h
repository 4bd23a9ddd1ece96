// `kelo --eval -` against the VPN test bed: the script goes to the program's standard input,
// so that nothing secret is among its arguments, and its answer is the last line of output.
#pragma once

#include "../support/ChildProcess.h"

#include <string>

namespace kelo::test {

struct EvalRun {
    ChildRun run;
    std::string value; // the JSON text of the script's value: the last line of standard output
    std::string lines; // standard output before that line: the module's diagnostic lines
};

// `script` is the body of an async function; `whileRunning` as in ChildOptions.
EvalRun evaluateInKelo(const std::string& script, ChildOptions = {});

// A script text literal.
std::string scriptString(const std::string&);

} // namespace kelo::test
