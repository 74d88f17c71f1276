/*
 * Follows the client's back-off from link end to attempt: link_ended() stores the moment,
 * attempt() uses it up and doubles the bound for the next wait, and overdue() tells of an attempt
 * that never comes.
 */
#include "simulation/reconnect_rule.h"

#include <algorithm>

#include "simulation/documented.h"

namespace simulation {

namespace {

// The jitter is drawn in whole milliseconds.
constexpr Duration kTolerance = std::chrono::milliseconds(1);

}  // namespace

void ReconnectRule::controller_started() {
    delay_ = kFirstReconnectDelay;
    ended_at_.reset();
}

// A link that was not accepted leaves the bound as attempt() doubled it, so failures in a row give
// bounds of 1, 2, 4, 8, 16 and then 30 s.
void ReconnectRule::link_ended(Time now, bool accepted) {
    if (accepted) {
        delay_ = kFirstReconnectDelay;
    }
    ended_at_ = now;
}

std::optional<std::string> ReconnectRule::attempt(Time now) {
    if (!ended_at_) {
        return std::nullopt;  // a controller's first
    }
    const Duration wait = now - latency_ - *ended_at_;
    // This wait is judged by the bound before its doubling.
    const Duration bound = delay_;
    delay_ = std::min(delay_ * 2, Duration(kLongestReconnectDelay));
    ended_at_.reset();
    if (wait < bound / 2 - kTolerance || wait > bound + kTolerance) {
        return "the client tried again " + seconds_text(wait) + " after its last link ended, " +
               "the back-off allowing " + seconds_text(bound / 2) + " to " + seconds_text(bound);
    }
    return std::nullopt;
}

std::optional<std::string> ReconnectRule::overdue(Time now) const {
    if (!ended_at_ || now <= *ended_at_ + delay_ + latency_ + kTolerance) {
        return std::nullopt;
    }
    return "no attempt reached the broker " + seconds_text(now - *ended_at_) +
           " after the last link ended, the back-off allowing " + seconds_text(delay_);
}

}  // namespace simulation
