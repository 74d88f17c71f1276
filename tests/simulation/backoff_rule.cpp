/*
 * Tracks, for each skipped gate, the earliest and latest moment of its next try. skipped() opens
 * an entry, frame() judges a try and moves both moments on, restarted() lifts the earliest one,
 * and overdue() looks for a try that has not come.
 */
#include "simulation/backoff_rule.h"

#include <algorithm>

#include "simulation/documented.h"
#include "simulation/wire.h"

namespace simulation {

namespace {

using std::chrono::milliseconds;

// Doubling stops at the longest delay: 32 s is followed by 60 s, not 64 s.
Duration doubled(Duration delay) {
    return std::min(delay * 2, Duration(kLongestRetryDelay));
}

}  // namespace

BackoffRule::BackoffRule(const Settings& s)
    : response_timeout_(milliseconds(s.response_timeout_ms)),
      slack_(2 * s.wake_slack + milliseconds(1)),
      gathering_(wire_time(kReplyBytes) + milliseconds(s.frame_timeout_ms) + kInterFrameGap +
                 2 * s.wake_slack),
      idle_limit_(response_timeout_ + s.late_reply_window() + wire_time(kCommandBytes) +
                  wire_time(kReplyBytes) + milliseconds(20) + milliseconds(s.frame_timeout_ms) +
                  kInterFrameGap + 4 * s.wake_slack + milliseconds(5)) {}

void BackoffRule::skipped(Time now, int address) {
    gates_[address] =
        Tries{kFirstRetryDelay, now + kFirstRetryDelay + slack_, now + kFirstRetryDelay};
}

// The latest moment already set stays as it is; the next frame to the gate works out a new one.
void BackoffRule::restarted() {
    for (auto& gate : gates_) {
        gate.second.delay = kFirstRetryDelay;
        gate.second.earliest.reset();
    }
}

std::optional<std::string> BackoffRule::frame(Time now, int address) {
    last_frame_ = now;
    const auto gate = gates_.find(address);
    if (gate == gates_.end()) {
        return std::nullopt;
    }
    Tries& tries = gate->second;
    std::optional<std::string> breach;
    if (tries.earliest && now < *tries.earliest) {
        breach = "skipped gate " + std::to_string(address) + " tried again " +
                 seconds_text(*tries.earliest - now) + " before its back-off allows";
    }
    // Taken as a try: the delay after it doubles, from its end.
    tries.delay = doubled(tries.delay);
    // The latest moment allows for a time-out, gathering and slack before the delay starts,
    // whereas the earliest below counts from the frame itself.
    tries.latest = now + response_timeout_ + gathering_ + slack_ + tries.delay;
    // Once restarted() has cleared it, the earliest moment stays empty until the gate is skipped
    // again.
    if (tries.earliest) {
        tries.earliest = now + tries.delay;
    }
    return breach;
}

std::optional<std::string> BackoffRule::overdue(Time now, bool bus_open) const {
    if (!bus_open || now - last_frame_ <= idle_limit_) {
        return std::nullopt;
    }
    for (const auto& gate : gates_) {
        if (now > gate.second.latest + slack_) {
            return "skipped gate " + std::to_string(gate.first) + " not tried again " +
                   seconds_text(now - gate.second.latest) +
                   " after its back-off ended, the wire silent for " +
                   seconds_text(now - last_frame_);
        }
    }
    return std::nullopt;
}

}  // namespace simulation
