#include "gate/command_queue.h"

namespace gate {

CommandQueue::CommandQueue(const ExchangeLimits& limits) : limits_(limits) {}

Actions CommandQueue::replace(const std::map<int, std::string>& gates, int state,
                              Clock::time_point now) {
    pending_.clear();
    for (const auto& gate : gates) {
        pending_.push_back({gate.first, state});
    }
    timeout_resends_ = 0;
    return pending_.empty() ? Actions{} : send_front(now);
}

Actions CommandQueue::status_reply(unsigned short code, Clock::time_point now) {
    if (pending_.empty()) {
        return {RecordStatus{code}};
    }
    return advance(now);
}

Actions CommandQueue::other_reply(Clock::time_point now) {
    return pending_.empty() ? Actions{} : send_front(now);
}

Actions CommandQueue::check_timeout(Clock::time_point now) {
    if (pending_.empty() || now - sent_at_ <= limits_.response_timeout) {
        return {};
    }
    if (timeout_resends_ < limits_.max_resends) {
        ++timeout_resends_;
        return send_front(now);
    }
    Actions actions = {GateSkipped{pending_.front().id}};
    const Actions next = advance(now);
    actions.insert(actions.end(), next.begin(), next.end());
    return actions;
}

Actions CommandQueue::advance(Clock::time_point now) {
    pending_.pop_front();
    timeout_resends_ = 0;
    return pending_.empty() ? Actions{} : send_front(now);
}

Actions CommandQueue::send_front(Clock::time_point now) {
    const GateCommand& front = pending_.front();
    last_sent_ = build_command_frame(front.id, front.state);
    sent_at_ = now;
    return {SendFrame{*last_sent_}};
}

}  // namespace gate
