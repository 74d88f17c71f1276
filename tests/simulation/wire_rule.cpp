/*
 * Remembers the latest exchange alone: frame() opens it, good_reply() marks it answered, and
 * under_way() decides whether the bus is still taken.
 */
#include "simulation/wire_rule.h"

#include "simulation/wire.h"

namespace simulation {

bool WireRule::under_way(Time now) const {
    // The time-out ends the exchange even if an answer has come; exactly at the time-out it is
    // still under way.
    if (!open_ || now - open_->sent > response_timeout_) {
        return false;
    }
    // An answer frees the bus only after the inter-frame gap has passed.
    return !(open_->answered && *open_->answered + kInterFrameGap <= now);
}

std::optional<int> WireRule::awaiting(Time now) const {
    if (!under_way(now) || open_->answered) {
        return std::nullopt;
    }
    return open_->address;
}

std::optional<std::string> WireRule::frame(Time now, int address) {
    std::optional<std::string> breach;
    if (under_way(now)) {
        breach = "a frame for gate " + std::to_string(address) + " while the exchange with gate " +
                 std::to_string(open_->address) + " begun " + seconds_text(now - open_->sent) +
                 " before is under way" +
                 (open_->answered ? ", answered " + seconds_text(now - *open_->answered) + " before"
                                  : ", unanswered");
    }
    // Replaces the old exchange even after a breach, so later frames are judged against this one.
    open_ = Exchange{now, address, std::nullopt};
    return breach;
}

void WireRule::good_reply(Time now, int address) {
    // Only the first matching reply, later than the command, counts.
    if (open_ && !open_->answered && open_->address == address && now > open_->sent) {
        open_->answered = now;
    }
}

}  // namespace simulation
