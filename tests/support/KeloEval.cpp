/*
 * Turns a script into an async expression, pipes it to kelo's standard input through runProgram,
 * and splits the collected output into the answer and the lines before it.
 */
#include "KeloEval.h"

#include <cstdio>

namespace kelo::test {

EvalRun evaluateInKelo(const std::string& script, ChildOptions options, const std::vector<std::string>& runner)
{
    // The line breaks keep a closing // comment in the script from swallowing the end of the
    // wrapper.
    const std::string expression = "await (async () => {\n" + script + "\n})()";
    // The input is a view, so `expression` must outlive runProgram.
    options.input = expression;
    // Shorter limits, the default 20 s included, are raised to 40 s.
    if (options.timeout < std::chrono::seconds(40))
        options.timeout = std::chrono::seconds(40);
    std::vector<std::string> command(runner.begin(), runner.end());
    command.insert(command.end(), { KELO_PROGRAM, "--eval", "-" });
    const std::string program = command.front();
    command.erase(command.begin());
    EvalRun eval { runProgram(program, command, options), {}, {} };
    std::string out = eval.run.out;
    if (out.ends_with('\n'))
        out.pop_back();
    // "log\n42\n" loses its last break, then gives the value "42" and the lines "log\n".
    const auto lastBreak = out.rfind('\n');
    eval.value = lastBreak == std::string::npos ? out : out.substr(lastBreak + 1);
    eval.lines = lastBreak == std::string::npos ? "" : out.substr(0, lastBreak + 1);
    return eval;
}

std::string scriptString(const std::string& text)
{
    std::string literal = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            literal += escape;
        } else {
            literal += char(c);
        }
    }
    return literal + "\"";
}

} // namespace kelo::test
