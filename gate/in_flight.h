// What the bus knows of the command in flight. Owned by BarrierGateControl
// and guarded by its mutex.
#pragma once

#include <chrono>

#include "gate/command_frame.h"

namespace gate {

using Clock = std::chrono::steady_clock;

// The last frame written (the one a 2-wire adapter echoes), when it went out,
// and how many time-out resends the current front entry has had.
struct InFlight {
    CommandFrame last_frame{};
    bool sent_any = false;
    Clock::time_point sent_at{};
    int timeout_resends = 0;
};

}  // namespace gate
