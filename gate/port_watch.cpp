/*
 * Tells device loss from other errors and times the reopening attempts.
 */
#include "gate/port_watch.h"

#include <algorithm>
#include <cerrno>

namespace gate {

bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

void ReopenSchedule::lost(Clock::time_point now) {
    delay_ = kFirstDelay;
    next_try_ = now + delay_;
}

void ReopenSchedule::failed(Clock::time_point now) {
    // After 16 s the doubled 32 is cut to 30.
    delay_ = std::min(delay_ * 2, kLongestDelay);
    next_try_ = now + delay_;
}

}  // namespace gate
