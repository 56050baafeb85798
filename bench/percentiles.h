#pragma once
// Order statistics of a sample of durations.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The nearest-rank percentile `p` (0 < p <= 1) of `sample`, 0 for an empty sample.
inline double Percentile(std::vector<double> sample, double p) {
    if (sample.empty()) return 0;
    std::sort(sample.begin(), sample.end());
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sample.size())));
    return sample[std::min(sample.size(), std::max<size_t>(rank, 1)) - 1];
}
