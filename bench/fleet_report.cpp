/*
 * Formats samples, memory sizes and CPU use as the phrases that the fleet reports print.
 */
#include "bench/fleet_report.h"

#include "bench/stats.h"
#include "bench/table.h"

namespace bench {

std::string spread_text(const std::vector<double>& samples, const std::string& unit, int decimals) {
    if (samples.empty()) {
        return "none";
    }
    return "p50 " + fixed(percentile(samples, 50), decimals) + ", p99 " +
           fixed(percentile(samples, 99), decimals) + ", max " +
           fixed(percentile(samples, 100), decimals) + " " + unit;
}

std::string mib_text(long kib) {
    // 1536 KiB gives 1.5 MiB.
    return fixed(static_cast<double>(kib) / 1024.0, 1) + " MiB";
}

// 0.5 CPU seconds over 10 wall seconds give 5.00 %; several busy threads can exceed 100 %.
// wall_seconds must not be zero.
std::string core_share_text(double cpu_seconds, double wall_seconds) {
    return fixed(100.0 * cpu_seconds / wall_seconds, 2) + " % of a core";
}

}  // namespace bench
