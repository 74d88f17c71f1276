/*
 * Decides when the next status report is due and builds its JSON text; neither function keeps any
 * state.
 */
#include "gate/status_report.h"

#include <nlohmann/json.hpp>

namespace gate {

namespace {
constexpr int kLightSource = 2;
constexpr std::chrono::milliseconds kReportPeriod{1000};
}  // namespace

bool report_due(std::chrono::steady_clock::time_point last,
                std::chrono::steady_clock::time_point now) {
    // The cast drops the fraction of a millisecond before the strict comparison.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - last) > kReportPeriod;
}

std::string status_report_json(const std::string& self_id, unsigned short relay_code,
                               const std::string& status) {
    nlohmann::json report;
    report["self_id"] = self_id;
    report["relay_code"] = relay_code;
    report["status"] = status;
    report["lightsource"] = kLightSource;
    // dump() throws if self_id or status is not valid UTF-8.
    return report.dump();
}

}  // namespace gate
