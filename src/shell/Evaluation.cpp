#include "shell/Evaluation.h"

#include "runtime/MainLoopEvaluation.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <utility>

namespace kelo::shell {

int evaluateExpression(std::string expression)
{
    if (expression == "-")
        expression.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // Blank text would reach the engine inside the runtime's own wrapper and be reported as a
    // syntax error in code the user never wrote.
    if (expression.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
        std::fputs("kelo: nothing to evaluate: the expression is empty\n", stderr);
        return 1;
    }
    const auto bridge = runtime::Bridge::createWithoutBundle();
    auto result = runtime::evaluateRunningMainLoop(*bridge, std::move(expression));
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    std::printf("%s\n", result->c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace kelo::shell
