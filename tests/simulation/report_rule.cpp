/*
 * Measures the gap between status reports from both sides: report() finds one that came too early,
 * and overdue(), asked at each pass, one that is late while connected.
 */
#include "simulation/report_rule.h"

#include "simulation/documented.h"

namespace simulation {

namespace {
// "About" once a second.
constexpr Duration kTolerance = std::chrono::milliseconds(100);
}  // namespace

std::optional<std::string> ReportRule::report(Time now) {
    const Duration gap = now - last_;
    // Moved on even for an early report, so the next gap counts from it.
    last_ = now;
    if (gap < kReportPeriod - kTolerance) {
        return "a status report " + seconds_text(gap) + " after the last one";
    }
    return std::nullopt;
}

std::optional<std::string> ReportRule::overdue(Time now, bool connected) const {
    if (connected && now - last_ > kReportPeriod + kTolerance) {
        return "no status report for " + seconds_text(now - last_) + " while connected";
    }
    return std::nullopt;
}

}  // namespace simulation
