/*
 * Folds the link's events, in the order they come, into a few times and two maps of unanswered
 * packets, from which the queries derive their answers without changing anything. A CONNECT wipes
 * all of it, while a close clears only `open_`, so `accepted_at_end` can still be answered after
 * the closing event.
 */
#include "simulation/link_facts.h"

#include <algorithm>

#include "simulation/documented.h"

namespace simulation {

namespace {

using Kind = LinkEvent::Kind;

// "More than" the patience: the first moment after it.
constexpr Duration kJustAfter = Duration(1);

// The maps are ordered by message id, not by time, hence the full scan.
Time earliest(const std::map<int, Time>& sent) {
    Time first = Time::max();
    for (const auto& entry : sent) {
        first = std::min(first, entry.second);
    }
    return first;
}

}  // namespace

void LinkFacts::apply(Time now, const LinkEvent& event) {
    switch (event.kind) {
        case Kind::kConnectSent:
            *this = LinkFacts();
            open_ = true;
            opened_at_ = now;
            break;
        case Kind::kConnectArrived:
            break;
        case Kind::kConnackDelivered:
            connack_at_ = now;
            accepted_ = event.yes;
            break;
        case Kind::kSubscribeSent:
            // Only a subscription sent at the very moment of the CONNACK is awaited; a later one
            // affects neither presence nor the give-up time.
            if (connack_at_ == now) {
                awaited_[event.mid] = now;
            }
            break;
        case Kind::kSubackDelivered:
            awaited_.erase(event.mid);
            refused_ = refused_ || !event.yes;
            break;
        case Kind::kPublishSent:
            if (event.yes) {
                unanswered_[event.mid] = now;
            }
            break;
        case Kind::kPubackDelivered:
            unanswered_.erase(event.mid);
            break;
        case Kind::kClosedByBroker:
        case Kind::kShutByClient:
        case Kind::kDisconnected:
        case Kind::kKilled:
            open_ = false;
            break;
    }
}

bool LinkFacts::present(Time now) const {
    return up() && !refused_ && awaited_.empty() &&
           (unanswered_.empty() || now - earliest(unanswered_) <= kPubackLate);
}

std::optional<Time> LinkFacts::give_up_due() const {
    if (!open_) {
        return std::nullopt;
    }
    if (!connack_at_) {
        return opened_at_ + kConnackPatience;
    }
    Time due = Time::max();
    if (!awaited_.empty()) {
        due = earliest(awaited_) + kSubackPatience;
    }
    if (!unanswered_.empty()) {
        // For a packet sent at 100 s, a missing SUBACK is due at 110 s exactly, a missing PUBACK
        // one tick later.
        due = std::min(due, earliest(unanswered_) + kPubackPatience + kJustAfter);
    }
    return due == Time::max() ? std::nullopt : std::optional<Time>(due);
}

bool LinkFacts::accepted_at_end(Time now, LinkEvent::Kind end) const {
    if (!accepted_ || refused_) {
        return false;
    }
    if (end == Kind::kShutByClient && !awaited_.empty()) {
        return false;  // its SUBACK given up
    }
    // Only a close by the broker is measured: 9 s after the CONNACK it counts as failed, at 10 s
    // as accepted. `connack_at_` is set here, because `accepted_` is only set along with it.
    return end != Kind::kClosedByBroker || now - *connack_at_ >= kShortestConnectionLife;
}

}  // namespace simulation
