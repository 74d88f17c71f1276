#include "gate/gate_status_feed.h"

#include <nlohmann/json.hpp>

#include "gate/colour.h"
#include "gate/gate_status.h"

namespace gate {

std::string gate_status_json(const std::string& self_id, int id, const GateView& view) {
    nlohmann::json message;
    message["self_id"] = self_id;
    message["id"] = id;
    message["commanded"] = colour_text(view.commanded.value_or(Colour::kUnknown));
    message["acknowledged"] = view.acknowledged;
    message["answering"] = view.answering;
    message["status_code"] = view.status_code;
    message["status_text"] = status_code_text(view.status_code);
    message["timeouts"] = view.timeouts;
    message["refusals"] = view.refusals;
    message["crc_errors"] = view.crc_errors;
    message["skips"] = view.skips;
    return message.dump();
}

void GateStatusFeed::changed(const std::map<int, GateView>& views) {
    for (const auto& gate : views) {
        waiting_[gate.first] = gate.second;
    }
}

void GateStatusFeed::everything(const std::map<int, GateView>& views) {
    changed(views);
    last_sent_.clear();  // a new connection: at once
}

std::vector<std::pair<int, GateView>> GateStatusFeed::due(Clock::time_point now) {
    std::vector<std::pair<int, GateView>> due;
    for (auto gate = waiting_.begin(); gate != waiting_.end();) {
        const auto sent = last_sent_.find(gate->first);
        if (sent != last_sent_.end() && now - sent->second < kShortestGap) {
            ++gate;
            continue;
        }
        due.emplace_back(gate->first, gate->second);
        last_sent_[gate->first] = now;
        gate = waiting_.erase(gate);
    }
    return due;
}

}  // namespace gate

namespace gate {

std::optional<Clock::time_point> GateStatusFeed::next_due() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& gate : waiting_) {
        const auto sent = last_sent_.find(gate.first);
        const Clock::time_point due =
            sent == last_sent_.end() ? Clock::time_point::min() : sent->second + kShortestGap;
        earliest = earliest ? std::min(*earliest, due) : due;
    }
    return earliest;
}

}  // namespace gate
