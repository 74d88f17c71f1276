#include "gate/command_queue.h"

#include <algorithm>

namespace gate {

namespace {

void append(Actions& to, const Actions& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

CommandQueue::CommandQueue(const ExchangeLimits& limits) : limits_(limits) {}

std::optional<int> CommandQueue::in_flight() const {
    if (!exchange_) {
        return std::nullopt;
    }
    return exchange_->command.id;
}

Actions CommandQueue::replace(const std::map<int, std::string>& gates, int state,
                              Clock::time_point now) {
    commanded_ = state;
    begin_sweep(gates, now);
    for (auto& gate : skipped_) {
        gate.second.delay = kFirstRetryDelay;
    }
    if (exchange_) {
        // Its reply, or its time-out, lets the new sweep begin.
        if (exchange_->purpose == Purpose::kSweep) {
            exchange_->purpose = Purpose::kStale;
        }
        return {};
    }
    return start_next(now);
}

void CommandQueue::begin_sweep(const std::map<int, std::string>& gates, Clock::time_point now) {
    gates_ = gates;
    pending_.clear();
    for (const auto& gate : gates) {
        pending_.push_back({gate.first, *commanded_});
    }
    timeout_resends_ = 0;
    refusals_ = 0;
    next_refresh_ = now + limits_.refresh_interval;
}

Actions CommandQueue::reply(const GateReply& reply, Clock::time_point now) {
    if (!exchange_) {
        if (!reply.status) {
            return {};
        }
        return {IdleStatus{reply.address, reply.code}};
    }
    const int waiting_for = exchange_->command.id;
    if (limits_.check_reply_address && (reply.address & 0xFF) != (waiting_for & 0xFF)) {
        return {StrayReply{reply.address, waiting_for}};
    }
    return end_exchange_with_reply(reply, now);
}

Actions CommandQueue::end_exchange_with_reply(const GateReply& reply, Clock::time_point now) {
    const Exchange ended = *exchange_;
    exchange_.reset();
    switch (ended.purpose) {
        case Purpose::kSweep:
            if (reply.status) {
                return acknowledged(now);
            }
            if (++refusals_ > limits_.max_refusals) {
                return skip_front(true, now);
            }
            return send(pending_.front(), Purpose::kSweep, now);
        case Purpose::kRetry:
            if (reply.status) {
                skipped_.erase(ended.command.id);
                Actions actions = {GateAnswers{ended.command.id}};
                append(actions, start_next(now));
                return actions;
            }
            return retry_failed(ended.command.id, now);
        case Purpose::kStale:
            break;
    }
    // The reply to a command that has since been replaced counts for nothing
    // of the new sweep.
    return start_next(now);
}

Actions CommandQueue::tick(Clock::time_point now) {
    if (exchange_) {
        if (now - exchange_->sent_at <= limits_.response_timeout) {
            return {};
        }
        return end_exchange_without_reply(now);
    }
    if (pending_.empty() && commanded_ && limits_.refresh_interval > Clock::duration::zero() &&
        now >= next_refresh_ && bus_present_) {
        begin_sweep(gates_, now);
    }
    return start_next(now);
}

Actions CommandQueue::end_exchange_without_reply(Clock::time_point now) {
    const Exchange ended = *exchange_;
    exchange_.reset();
    switch (ended.purpose) {
        case Purpose::kSweep:
            if (timeout_resends_ < limits_.max_resends) {
                ++timeout_resends_;
                return send(pending_.front(), Purpose::kSweep, now);
            }
            return skip_front(false, now);
        case Purpose::kRetry:
            return retry_failed(ended.command.id, now);
        case Purpose::kStale:
            break;
    }
    return start_next(now);
}

Actions CommandQueue::acknowledged(Clock::time_point now) {
    const int id = pending_.front().id;
    pending_.pop_front();
    timeout_resends_ = 0;
    refusals_ = 0;
    Actions actions;
    if (skipped_.erase(id) != 0) {
        actions.push_back(GateAnswers{id});
    }
    append(actions, start_next(now));
    return actions;
}

Actions CommandQueue::skip_front(bool refusing, Clock::time_point now) {
    const int id = pending_.front().id;
    pending_.pop_front();
    timeout_resends_ = 0;
    refusals_ = 0;
    Actions actions;
    const auto known = skipped_.find(id);
    if (known == skipped_.end()) {
        actions.push_back(GateSkipped{id, refusing});
        skipped_[id] = Skipped{kFirstRetryDelay, now + kFirstRetryDelay};
    } else {
        known->second.next_try = now + known->second.delay;
    }
    append(actions, start_next(now));
    return actions;
}

Actions CommandQueue::retry_failed(int id, Clock::time_point now) {
    const auto gate = skipped_.find(id);
    if (gate != skipped_.end()) {
        gate->second.delay = std::min(gate->second.delay * 2, kLongestRetryDelay);
        gate->second.next_try = now + gate->second.delay;
    }
    return start_next(now);
}

Actions CommandQueue::start_next(Clock::time_point now) {
    if (!bus_present_ || exchange_) {
        return {};
    }
    if (!pending_.empty()) {
        return send(pending_.front(), Purpose::kSweep, now);
    }
    if (!commanded_) {
        return {};
    }
    for (const auto& gate : skipped_) {
        if (gate.second.next_try <= now) {
            return send({gate.first, *commanded_}, Purpose::kRetry, now);
        }
    }
    return {};
}

Actions CommandQueue::send(const GateCommand& command, Purpose purpose, Clock::time_point now) {
    last_sent_ = build_command_frame(command.id, command.state);
    exchange_ = Exchange{command, purpose, now};
    return {SendFrame{*last_sent_}};
}

void CommandQueue::bus_lost() {
    bus_present_ = false;
    exchange_.reset();
}

Actions CommandQueue::bus_found(const std::map<int, std::string>& gates, Clock::time_point now) {
    bus_present_ = true;
    if (!commanded_) {
        return {};
    }
    return replace(gates, *commanded_, now);
}

}  // namespace gate
