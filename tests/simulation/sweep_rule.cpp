/*
 * Follows one sweep frame by frame and returns a message when a frame breaks the order. The checks
 * run only while known_ is true; once it drops, frames pass unjudged until began sets it again. A
 * sweep is over after three calls in this order: frame for the highest address, status_reply for
 * it, then status_reply_settled with taken true.
 */
#include "simulation/sweep_rule.h"

namespace simulation {

// The map must hold at least one gate, since its first and last keys are read; its ordering makes
// them the lowest and highest address.
SweepRule::SweepRule(const std::map<int, std::string>& gates)
    : lowest_(gates.begin()->first), highest_(gates.rbegin()->first) {
    for (const auto& gate : gates) {
        addresses_.insert(gate.first);
    }
}

void SweepRule::began(Time now) {
    known_ = true;
    began_at_ = now;
    last_ = lowest_;
    reached_highest_ = false;
    settling_ = false;
    over_ = false;
    again_from_lowest_ = false;
}

void SweepRule::same_colour_again(Time now, bool exchange_under_way) {
    if (known_ && (settling_ || exchange_under_way)) {
        known_ = false;  // the sweep may be over or not
    }
    if (!known_ || !over_) {
        return;
    }
    began(now);
    again_from_lowest_ = true;
    first_due_ = lowest_;
}

void SweepRule::late_status_reply(int address) {
    if (!known_ || !again_from_lowest_ || address != first_due_) {
        return;
    }
    // With gates 1, 2 and 5 and gate 1 due, a late reply of 1 makes 2 due; one of 5, once due,
    // leaves no gate to expect.
    const auto next = addresses_.upper_bound(address);
    if (next == addresses_.end()) {
        known_ = false;
        return;
    }
    first_due_ = *next;
}

std::optional<std::string> SweepRule::frame(int address) {
    if (known_ && over_ && !again_from_lowest_) {
        known_ = false;  // a retry or a refresh sweep has begun
    }
    if (!known_) {
        return std::nullopt;
    }
    if (again_from_lowest_) {
        again_from_lowest_ = false;
        if (address > first_due_) {
            known_ = false;
            return "the colour commanded again on an idle bus went to gate " +
                   std::to_string(address) + " first, not to gate " + std::to_string(first_due_) +
                   (first_due_ == lowest_ ? ", the lowest"
                                          : ", the lowest not acknowledged, or lower");
        }
    }
    // An equal address passes as a repeat.
    if (!reached_highest_ && address < last_) {
        known_ = false;
        return "a frame for gate " + std::to_string(address) + " after one for gate " +
               std::to_string(last_) + " in one sweep: the sweep began again";
    }
    last_ = address;
    reached_highest_ = reached_highest_ || address == highest_;
    return std::nullopt;
}

void SweepRule::status_reply(int address) {
    if (known_ && reached_highest_ && address == highest_) {
        settling_ = true;
    }
}

void SweepRule::status_reply_settled(int address, bool taken) {
    if (!known_ || !settling_ || address != highest_) {
        return;
    }
    settling_ = false;
    over_ = taken;
    known_ = taken;
}

}  // namespace simulation
