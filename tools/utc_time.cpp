#include "tools/utc_time.h"

#include <cstdio>
#include <ctime>

namespace tools {

std::string utc_text(std::chrono::system_clock::time_point at) {
    using std::chrono::milliseconds;
    // Whole seconds rounded down, also before 1970, and their milliseconds.
    const auto since_epoch = std::chrono::floor<milliseconds>(at.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto millis = (since_epoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    char text[64];  // room for any year the type holds
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace tools
