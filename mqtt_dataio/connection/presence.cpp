/*
 * Two maps from message id to send time hold what the broker still owes. An answer erases its
 * entry, and the queries judge what is left against the time passed in. So present can turn false,
 * and given_up true, merely because time passes.
 */
#include "mqtt_dataio/connection/presence.h"

#include <algorithm>

namespace mqtt_dataio {

void Presence::connection_accepted() {
    connection_lost();  // nothing of an earlier connection counts
    // Must follow connection_lost, which sets it false.
    connected_ = true;
}

void Presence::subscription_asked(int mid, Clock::time_point asked) {
    if (connected_) {
        unanswered_subscriptions_[mid] = asked;
    }
}

void Presence::subscription_answered(int mid, bool granted) {
    // The erase runs first, so a granted answer clears its entry too; for an unknown id it returns
    // 0 and a refusal is ignored.
    if (unanswered_subscriptions_.erase(mid) != 0 && !granted) {
        refused_ = true;
    }
}

void Presence::published(int mid, Clock::time_point sent) {
    if (connected_) {
        unacknowledged_[mid] = sent;
    }
}

void Presence::acknowledged(int mid) {
    unacknowledged_.erase(mid);
}

void Presence::connection_lost() {
    connected_ = false;
    refused_ = false;
    unanswered_subscriptions_.clear();
    unacknowledged_.clear();
}

bool Presence::present(Clock::time_point now) const {
    return connected_ && !refused_ && unanswered_subscriptions_.empty() &&
           longest_wait(now) <= kAcknowledgementLate;
}

bool Presence::given_up(Clock::time_point now) const {
    return longest_wait(now) > kAcknowledgementGivenUp;
}

namespace {

Presence::Clock::time_point oldest(const std::map<int, Presence::Clock::time_point>& sent) {
    Presence::Clock::time_point first = Presence::Clock::time_point::max();
    // The map is ordered by message id, not by time, so the whole of it is searched.
    for (const auto& entry : sent) {
        first = std::min(first, entry.second);
    }
    return first;
}

}  // namespace

Presence::Clock::time_point Presence::given_up_after() const {
    // Adding 10 s to the max() that oldest returns for an empty map would overflow.
    if (unacknowledged_.empty()) {
        return Clock::time_point::max();
    }
    return oldest(unacknowledged_) + kAcknowledgementGivenUp;
}

Presence::Clock::time_point Presence::oldest_unanswered_subscription() const {
    return oldest(unanswered_subscriptions_);
}

Presence::Clock::duration Presence::longest_wait(Clock::time_point now) const {
    Clock::duration longest = Clock::duration::zero();
    for (const auto& entry : unacknowledged_) {
        longest = std::max(longest, now - entry.second);
    }
    return longest;
}

}  // namespace mqtt_dataio
