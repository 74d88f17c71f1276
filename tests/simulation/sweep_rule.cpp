/*
 * Follows one sweep at a time as a small state machine, in which known_ says whether the other
 * flags mean anything. began() starts it, frame() checks the order, and a reply of the highest
 * gate passes through status_reply() and status_reply_settled() to mark the sweep over. Only then
 * does same_colour_again() expect a fresh sweep.
 */
#include "simulation/sweep_rule.h"

namespace simulation {

// Takes the ends of an ordered map, so `gates` must not be empty.
SweepRule::SweepRule(const std::map<int, std::string>& gates, Duration refresh)
    : lowest_(gates.begin()->first), highest_(gates.rbegin()->first), refresh_(refresh) {}

void SweepRule::began(Time now) {
    known_ = true;
    began_at_ = now;
    last_ = lowest_;
    reached_highest_ = false;
    settling_ = false;
    over_ = false;
    again_from_lowest_ = false;
}

void SweepRule::same_colour_again(Time now) {
    if (known_ && settling_) {
        known_ = false;  // the sweep may be over or not
    }
    if (!known_ || !over_) {
        return;
    }
    began(now);
    // Set after began(), which clears it.
    again_from_lowest_ = true;
}

std::optional<std::string> SweepRule::frame(Time now, int address) {
    // A refresh of zero disables this check.
    if (known_ && over_ && refresh_ > Duration::zero() && now >= began_at_ + refresh_) {
        known_ = false;  // a refresh sweep may have begun
    }
    if (!known_) {
        return std::nullopt;
    }
    if (again_from_lowest_) {
        again_from_lowest_ = false;
        if (address != lowest_) {
            known_ = false;
            return "the colour commanded again on an idle bus went to gate " +
                   std::to_string(address) + " first, not to the lowest, gate " +
                   std::to_string(lowest_);
        }
    }
    // With gates 1, 2 and 3, frames 1, 2, 2, 3, 1 pass, but 1, 2, 1 is a breach. Following stops
    // there, so one restart is reported once.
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
