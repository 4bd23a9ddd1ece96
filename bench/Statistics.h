// What every benchmark's figures are made of: nearest-rank quantiles of samples, and the
// verdict printed beside a target.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace kelo::bench {

// Nearest-rank quantile (q in [0, 1]) of the samples; NaN when there are none.
inline double quantile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return std::nan("");
    std::ranges::sort(samples);
    auto rank = static_cast<std::size_t>(std::ceil(q * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}
inline double median(std::vector<double> samples) { return quantile(std::move(samples), 0.5); }

inline const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

} // namespace kelo::bench
