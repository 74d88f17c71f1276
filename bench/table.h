// The one table of the benchmark figures: each figure with its goal beside it
// and whether the goal was met. It reports; nothing here fails.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string figure;
    std::string measured;
    std::string goal;     // empty: the figure has no goal of its own
    std::string verdict;  // verdict(), or empty with no goal
};

std::string verdict(bool met);

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals);

// The rows under a header, in columns as wide as their widest entry.
void print_table(std::ostream& out, const std::vector<Row>& rows);

}  // namespace bench
