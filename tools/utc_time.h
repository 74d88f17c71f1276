// UTC times as the service writes them: ISO 8601 with milliseconds and a "Z"
// ("2027-01-04T21:30:00.123Z"). Pure; any thread.
#pragma once

#include <chrono>
#include <string>

namespace tools {

std::string utc_text(std::chrono::system_clock::time_point at);

}  // namespace tools
