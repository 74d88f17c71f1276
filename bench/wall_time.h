// Moments on the wall clock as a fleet run writes them down: seconds since the
// epoch with six decimals ("1734567890.123456"), the form of bash's
// $EPOCHREALTIME and of line-stamp. The wall clock, not a steady one, because
// the moments come from several processes. Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace bench {

using WallTime = std::chrono::system_clock::time_point;

std::string wall_time_text(WallTime moment);

// The moment that `text` begins with; nothing when it does not begin with
// one.
std::optional<WallTime> parse_wall_time(const std::string& text);

double seconds_between(WallTime from, WallTime to);
double ms_between(WallTime from, WallTime to);

}  // namespace bench
