/*
 * Sorts a by-value copy of the samples, so the caller's order survives, and reads the results off
 * by position.
 */
#include "bench/stats.h"

#include <algorithm>
#include <cmath>

namespace bench {

Spread spread_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return Spread{samples.front(), median, samples.back()};
}

double percentile(std::vector<double> samples, double percent) {
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(samples.size()));
    // Ranks count from 1: 95 % of 10 samples is 9.5, rank 10, index 9. Zero percent gives the
    // smallest.
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return samples[std::min(index, samples.size() - 1)];
}

}  // namespace bench
