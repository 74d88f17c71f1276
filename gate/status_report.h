// The controller's status report and its period. Pure functions; any thread.
#pragma once

#include <chrono>
#include <string>

namespace gate {

// More than 1000 whole milliseconds since the last report: 1000999999 ns is
// not yet due, 1001000000 ns is.
bool report_due(std::chrono::steady_clock::time_point last,
                std::chrono::steady_clock::time_point now);

// The compact JSON text of the report, members in ascending key order:
// {"lightsource":2,"relay_code":N,"self_id":"...","status":"..."}.
std::string status_report_json(const std::string& self_id, unsigned short relay_code,
                               const std::string& status);

}  // namespace gate
