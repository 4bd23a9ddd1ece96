// Promise round trips through a native module of the script runtime, against a JS-only
// promise round trip (`await Promise.resolve()`) measured in the same run.
//
// The module "Echo" settles each call from another thread, so one round trip is the whole
// path: script call → the module's method queue → the global queue, which resolves →
// the runtime's thread → the awaiting script continuation. Rates are counted inside the
// script (`Date.now()`) over at least one second each, sequentially and with 1,000 calls
// in flight; the figures are per-iteration medians, printed as round trips per second,
// with the cost of one round trip as a multiple of a JS-only one.
#include "platform/dispatch/DispatchQueue.h"
#include "runtime/Bridge.h"
#include "runtime/MainLoopEvaluation.h"
#include "runtime/ModuleExport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kelo;
using kelo::platform::PromiseReject;
using kelo::platform::PromiseResolve;

namespace {

class Echo {
public:
    void bounce(PromiseResolve resolve, PromiseReject)
    {
        platform::DispatchQueue::global()->async([resolve] { resolve(1); });
    }
};

runtime::MethodDescriptor bounceDescriptor()
{
    return { "", "bounce:(PromiseResolve)resolve rejecter:(PromiseReject)reject", 0 };
}

const bool registered = [] {
    runtime::registerModuleClass({
        "Echo",
        [] { return std::string(); },
        [] { return false; },
        nullptr,
        { runtime::exportMethod<&Echo::bounce>(bounceDescriptor) },
        [] { return std::shared_ptr<void>(std::make_shared<Echo>()); },
    });
    return true;
}();

// One path to measure: a script statement that makes `calls` round trips and awaits them,
// repeated `repeat` times between looks at the clock (about one look per millisecond).
struct Measurement {
    const char* step;
    int calls;
    int repeat;
    std::vector<double> rates;
};

// A script expression that repeats the step until at least `milliseconds` have passed,
// and answers round trips per second.
std::string rateExpression(const Measurement& measurement, int milliseconds)
{
    const int repeat = measurement.repeat;
    return "await (async () => {"
           "  const { Echo } = Kelo.modules;"
           "  const start = Date.now(); let count = 0;"
           "  do {"
           "    for (let i = 0; i < " + std::to_string(repeat) + "; ++i) { " + measurement.step + " }"
           "    count += " + std::to_string(repeat * measurement.calls) + ";"
           "  } while (Date.now() - start < " + std::to_string(milliseconds) + ");"
           "  return count * 1000 / (Date.now() - start);"
           "})()";
}

double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void promiseRoundTripsAgainstJsOnly(benchmark::State& state)
{
    Measurement measurements[] = {
        { "await Echo.bounce();", 1, 20, {} },
        { "await Promise.all(Array.from({ length: 1000 }, () => Echo.bounce()));", 1000, 1, {} },
        { "await Promise.resolve();", 1, 1000, {} },
    };
    auto bridge = runtime::Bridge::createWithoutBundle();
    auto measure = [&](const Measurement& measurement, int milliseconds) {
        return runtime::evaluateRunningMainLoop(*bridge, rateExpression(measurement, milliseconds), std::chrono::seconds(60));
    };

    // Warm-up: the module instance exists and every path has been compiled.
    for (auto& measurement : measurements) {
        if (auto answer = measure(measurement, 200); !answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
    }
    for (auto _ : state) {
        for (auto& measurement : measurements) {
            auto answer = measure(measurement, 1000);
            if (!answer) {
                state.SkipWithError(answer.error().c_str());
                return;
            }
            measurement.rates.push_back(std::stod(*answer));
        }
    }
    double sequentialRate = median(measurements[0].rates);
    double inFlightRate = median(measurements[1].rates);
    double jsOnlyRate = median(measurements[2].rates);
    state.counters["sequential_per_s"] = sequentialRate;
    state.counters["in_flight_1000_per_s"] = inFlightRate;
    state.counters["js_only_per_s"] = jsOnlyRate;
    // How many JS-only round trips one native round trip costs.
    state.counters["sequential_cost_x_js_only"] = jsOnlyRate / sequentialRate;
    state.counters["in_flight_cost_x_js_only"] = jsOnlyRate / inFlightRate;
    state.SetLabel("targets: sequential >= 20k/s, 1000 in flight >= 80k/s");
}
BENCHMARK(promiseRoundTripsAgainstJsOnly)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
