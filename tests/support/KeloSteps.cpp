/*
 * Runs a script in kelo and lets the test act at its named steps. While kelo runs, each growth of
 * standard error goes to takeSteps, which runs the next step's action on the calling thread and
 * notes when it ended. After kelo has ended, the whole of standard error is read again for the
 * times at which the script went on, and the two are compared to find late actions.
 */
#include "KeloSteps.h"

#include <chrono>
#include <sstream>

namespace kelo::test {
namespace {

const std::string stepHelper = R"(
async function step(name, ms = 700) {
    console.log('kelo-step: ' + name);
    await sleep(ms);
    console.log('kelo-step-went-on: ' + name + ' ' + Date.now());
}
)";

// The system clock, since these times are compared with the script's Date.now().
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Takes the steps whose lines stand complete in `err` from `scanned` on.
void takeSteps(const std::string& err, std::size_t& scanned, std::vector<KeloStep>& steps, SteppedEval& result, std::size_t& next)
{
    static const std::string prefix = "kelo-step: ";
    // `err` is the whole text each time, and `scanned` marks where the first unread line begins. A
    // line without its break yet is left for the next call.
    for (std::size_t end; (end = err.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
        const auto line = std::string_view(err).substr(scanned, end - scanned);
        // Only the next awaited step matches; a line for another step is passed over for good.
        if (next < steps.size() && line.starts_with(prefix) && line.substr(prefix.size()) == steps[next].name) {
            if (steps[next].action)
                steps[next].action();
            result.actedAt[next++] = nowMs();
        }
    }
}

} // namespace

SteppedEval evaluateWithSteps(const std::string& script, std::vector<KeloStep> steps, std::chrono::seconds timeout,
    const std::vector<std::string>& runner)
{
    SteppedEval result;
    result.actedAt.assign(steps.size(), -1);
    result.wentOnAt.assign(steps.size(), -1);
    std::size_t scanned = 0, next = 0;
    ChildOptions options;
    options.timeout = timeout;
    // The references stay valid because the callback is used only during the evaluateInKelo call
    // below.
    options.onErrorOutput = [&](const std::string& err) { takeSteps(err, scanned, steps, result, next); };
    result.eval = evaluateInKelo(scriptPrelude + stepHelper + script, options, runner);
    const auto& run = result.eval.run;

    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, name;
        long long at = -1;
        // Extraction stops at blanks, so a step name must be a single word to be found here.
        if (!(words >> tag >> name >> at) || tag != "kelo-step-went-on:")
            continue;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // With a name given twice, the first line fills the first entry and the second line
            // the next one.
            if (steps[i].name == name && result.wentOnAt[i] < 0) {
                result.wentOnAt[i] = at;
                // An action that never ran has -1 here and so does not count as late.
                if (result.actedAt[i] > at)
                    result.late.push_back(name);
                break;
            }
        }
    }
    return result;
}

} // namespace kelo::test
