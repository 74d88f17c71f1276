/*
 * Follows outages of the broker from changes in its presence. An outage ends only after presence
 * has lasted `kPresentToEnd`, which `settle` finds out at the next call that brings a time; it
 * returns true if the failsafe had fired in that outage.
 */
#include "simulation/outage.h"

#include <algorithm>

namespace simulation {

OutageModel::OutageModel(Duration after, Time start)
    : after_(after), outage_since_(start), absent_since_(start) {}

bool OutageModel::settle(Time now) {
    if (!in_outage_ || !present_ || now < present_since_ + kPresentToEnd) {
        return false;
    }
    in_outage_ = false;
    const bool fired = fired_;
    fired_ = false;
    return fired;
}

bool OutageModel::presence(Time now, bool present) {
    // Must run before `present_` changes, while the presence now ending can still be measured.
    const bool ended = settle(now);
    if (present == present_) {
        return ended;
    }
    present_ = present;
    if (present) {
        present_since_ = now;
        return ended;
    }
    absent_since_ = now;
    if (!in_outage_) {
        in_outage_ = true;
        outage_since_ = now;
    }
    return ended;
}

std::optional<Time> OutageModel::failsafe_due() const {
    if (!in_outage_ || fired_ || present_) {
        return std::nullopt;
    }
    // With `after_` 60 s, an outage since 100 s and a brief return from 158 s to 162 s, it is due
    // at 162 s, not 160 s.
    return std::max(outage_since_ + after_, absent_since_);
}

void OutageModel::fired(Time now) {
    settle(now);
    fired_ = true;
}

}  // namespace simulation
