// The wording of the figures of a fleet run. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace bench {

// "p50 A, p99 B, max C UNIT" of `samples`, nearest-rank percentiles, with
// `decimals` digits; "none" when there are none.
std::string spread_text(const std::vector<double>& samples, const std::string& unit, int decimals);

// KiB as MiB with one decimal and the unit.
std::string mib_text(long kib);

// A share of one core (CPU seconds over wall seconds) in percent, with the
// unit.
std::string core_share_text(double cpu_seconds, double wall_seconds);

}  // namespace bench
