/*
 * Keeps only the latest exchange and judges each frame and reply against it. A frame reports a
 * breach if that exchange is still under way, and replaces it either way. A reply that fits marks
 * it answered, so that it ends after the short gap instead of the time-out.
 */
#include "simulation/wire_rule.h"

#include "simulation/findings.h"
#include "simulation/wire.h"

namespace simulation {

bool WireRule::under_way(Time now) const {
    if (!open_ || now - open_->sent > response_timeout_) {
        return false;
    }
    // A reply at 100 ms ends the exchange at about 104.01 ms; a frame at exactly that moment is no
    // breach.
    return !(open_->answered && *open_->answered + kInterFrameGap <= now);
}

bool WireRule::answers_exchange(Time now, const WireReply& reply) const {
    if (!under_way(now) || open_->answered || reply.began < open_->sent) {
        return false;
    }
    const bool its_own = reply.sender == open_->address && reply.value == open_->value &&
                         reply.answers <= open_->number && own(reply);
    // Another gate's reply carrying this gate's address cannot be told from
    // this gate's.
    const bool impersonating =
        check_reply_address_ && reply.address == open_->address && reply.sender != reply.address;
    return its_own || impersonating || taken_after_restart(reply);
}

bool WireRule::taken_after_restart(const WireReply& reply) const {
    if (!findings::kLateReplyToAFrameBeforeARestart || reply.sender != open_->address ||
        !own(reply) || !first_of_controller_) {
        return false;
    }
    // If the controller's first frame is 20, a reply to 18 counts and puts the gate in behind_;
    // its reply to 20 may then answer frame 23.
    return reply.answers < *first_of_controller_ ||
           (behind_.count(reply.sender) != 0 && reply.answers < open_->number);
}

std::optional<std::string> WireRule::frame(Time now, std::uint64_t number, int address,
                                           unsigned value) {
    std::optional<std::string> breach;
    if (under_way(now)) {
        breach = "a frame for gate " + std::to_string(address) + " while the exchange with gate " +
                 std::to_string(open_->address) + " begun " + seconds_text(now - open_->sent) +
                 " before is under way" +
                 (open_->answered ? ", answered " + seconds_text(now - *open_->answered) + " before"
                                  : ", unanswered by its gate");
    }
    // Replaced only after the message above has read the old exchange.
    open_ = Exchange{now, number, address, value, std::nullopt};
    first_of_controller_ = first_of_controller_.value_or(number);
    return breach;
}

std::optional<unsigned> WireRule::good_reply(Time now, const WireReply& reply) {
    if (!answers_exchange(now, reply)) {
        return std::nullopt;
    }
    open_->answered = now;
    // A reply to the very frame under way shows that the gate has caught up, so its older replies
    // lose their exemption.
    if (reply.answers == open_->number) {
        behind_.erase(reply.sender);
    } else if (taken_after_restart(reply)) {
        behind_.insert(reply.sender);
        if (reply.value != open_->value) {
            return open_->value;
        }
    }
    return std::nullopt;
}

}  // namespace simulation
