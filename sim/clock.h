// The one clock of the simulator. Every deadline is an absolute point on the
// steady clock, so a late wake-up delays one write but never the next ones.
#pragma once

#include <chrono>

namespace gatesim {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<Clock, Duration>;

// Milliseconds as given on the command line (fractions allowed).
inline Duration from_ms(double ms) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace gatesim
