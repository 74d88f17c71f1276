// Command-line options of the benchmark programs, all of the form --NAME=N.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The value of --NAME=N among `args`, or `fallback` when it is not given.
// Throws std::invalid_argument for a value that is not a positive integer.
int positive_option(const std::vector<std::string>& args, const std::string& name, int fallback);

}  // namespace bench
