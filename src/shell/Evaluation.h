// `kelo --eval`: the value of one script expression, without a window or bundle.
#pragma once

#include <string>

namespace kelo::shell {

// Evaluates the expression in a runtime without a bundle while the main run loop runs (on
// the main thread, where the runtime creates its modules). On success the value's JSON text
// is the last line on standard output and the result is 0; on failure the error report goes
// to standard error and the result is 1. The expression "-" stands for all of standard input;
// a blank expression is refused as such (result 1) without starting a runtime.
[[nodiscard]] int evaluateExpression(std::string expression);

} // namespace kelo::shell
