// The clock of the gate bus: every send time, reply gap and time-out of the
// controller is measured on it.
#pragma once

#include <chrono>

namespace gate {

using Clock = std::chrono::steady_clock;

}  // namespace gate
