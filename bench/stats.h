// Summaries of measured samples. Pure functions; any thread.
#pragma once

#include <vector>

namespace bench {

struct Spread {
    double min;
    double median;
    double max;
};

// REQUIRES: `samples` is not empty.
Spread spread_of(std::vector<double> samples);

// The nearest-rank percentile: the smallest sample that at least `percent` %
// of the samples do not exceed. REQUIRES: `samples` is not empty.
double percentile(std::vector<double> samples, double percent);

}  // namespace bench
