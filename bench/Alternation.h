// Figures measured side by side: the sides (the code measured and its references) take
// turns in rounds, so that all see the same state of the machine, and the rows that print
// them.
#pragma once

#include "Statistics.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kelo::bench {

// One side of a figure: `run` is timed; `enter`, when given, runs untimed before each of the
// side's rounds, to set the process up for it, and `after` untimed after each run, to undo
// what the run did.
struct Side {
    std::function<void()> run;
    std::function<void()> enter = [] { };
    std::function<void()> after = [] { };
};

struct Schedule {
    int rounds;
    int perRound;
    int warmUps;
};

// Alternates rounds of `perRound` timed runs of each side, `rounds` times, after `warmUps`
// runs of each that are not counted; answers the durations (ms) of each side.
inline std::vector<std::vector<double>> alternated(const Schedule& schedule, const std::vector<Side>& sides)
{
    std::vector<std::vector<double>> samples(sides.size());
    for (const auto& side : sides) {
        side.enter();
        for (int i = 0; i < schedule.warmUps; ++i) {
            side.run();
            side.after();
        }
    }
    for (int round = 0; round < schedule.rounds; ++round) {
        for (std::size_t s = 0; s < sides.size(); ++s) {
            sides[s].enter();
            for (int i = 0; i < schedule.perRound; ++i) {
                const auto start = std::chrono::steady_clock::now();
                sides[s].run();
                samples[s].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                sides[s].after();
            }
        }
    }
    return samples;
}

inline void printHeader()
{
    std::printf("   %-60s %9s %9s %6s\n", "", "median ms", "p90 ms", "runs");
}

inline void printRow(const std::string& what, const std::vector<double>& samples)
{
    std::printf("   %-60s %9.2f %9.2f %6zu\n", what.c_str(), median(samples), quantile(samples, 0.9), samples.size());
}

} // namespace kelo::bench
