/*
 * Decides when each gate's status message may go out, and builds its JSON text. waiting_ holds the
 * newest view of a gate not yet dealt with, and sent_ the view last handed out with its time.
 * changed() and everything() fill the first, and due() moves entries from it to the second. due()
 * and next_due() both ask due_at(), so the moment announced to the caller is the moment at which
 * the message is released.
 */
#include "gate/gate_status_feed.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "gate/colour.h"
#include "gate/gate_status.h"
#include "tools/utc_time.h"

namespace gate {

namespace {

// The members of a view other than its counters are the same.
bool same_state(const GateView& a, const GateView& b) {
    // The counters and replied_at are left out: a view that differs only in those waits for the
    // longer gap.
    return a.commanded == b.commanded && a.acknowledged == b.acknowledged &&
           a.answering == b.answering && a.status_code == b.status_code;
}

}  // namespace

std::string gate_status_json(const std::string& self_id, int id, const GateView& view,
                             std::optional<std::chrono::system_clock::time_point> replied_utc) {
    nlohmann::json message;
    message["self_id"] = self_id;
    message["id"] = id;
    message["commanded"] = colour_text(view.commanded.value_or(Colour::kUnknown));
    message["acknowledged"] = view.acknowledged;
    message["answering"] = view.answering;
    message["status_code"] = view.status_code;
    message["status_text"] = status_code_text(view.status_code);
    // The explicit json gives both arms of the conditional one type, so that nullptr becomes a
    // JSON null.
    message["replied_at"] = replied_utc ? nlohmann::json(tools::utc_text(*replied_utc)) : nullptr;
    message["timeouts"] = view.timeouts;
    message["refusals"] = view.refusals;
    message["crc_errors"] = view.crc_errors;
    message["skips"] = view.skips;
    return message.dump();
}

void GateStatusFeed::changed(const std::map<int, GateView>& views) {
    for (const auto& gate : views) {
        // A newer view replaces one still waiting, so several changes within a gap go out as one
        // message with the last state.
        waiting_[gate.first] = gate.second;
    }
}

void GateStatusFeed::everything(const std::map<int, GateView>& views) {
    changed(views);
    // Without a sent view due_at() can neither find a gate unchanged nor hold it back.
    sent_.clear();  // a new connection: at once
}

std::optional<Clock::time_point> GateStatusFeed::due_at(int id, const GateView& view) const {
    const auto sent = sent_.find(id);
    if (sent == sent_.end()) {
        // Earlier than any `now`, so the gate is due at the next call of due().
        return Clock::time_point::min();
    }
    if (view == sent->second.view) {
        return std::nullopt;
    }
    // Counted from the last message, not from the change. With one sent at 0 ms, a new time-out
    // count is due at 1000 ms; if the status code changes at 300 ms, the gap of 100 ms has passed
    // and the whole view goes at once.
    return sent->second.at +
           (same_state(view, sent->second.view) ? kShortestCountersGap : kShortestGap);
}

std::vector<std::pair<int, GateView>> GateStatusFeed::due(Clock::time_point now) {
    std::vector<std::pair<int, GateView>> due;
    for (auto gate = waiting_.begin(); gate != waiting_.end();) {
        const std::optional<Clock::time_point> at = due_at(gate->first, gate->second);
        if (at && *at > now) {
            ++gate;
            continue;
        }
        // No moment means that the view equals the one sent last: it is erased below without being
        // handed out.
        if (at) {
            due.emplace_back(gate->first, gate->second);
            sent_[gate->first] = Sent{now, gate->second};
        }
        gate = waiting_.erase(gate);
    }
    return due;
}

std::optional<Clock::time_point> GateStatusFeed::next_due() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& gate : waiting_) {
        if (const std::optional<Clock::time_point> at = due_at(gate.first, gate.second)) {
            earliest = earliest ? std::min(*earliest, *at) : *at;
        }
    }
    return earliest;
}

}  // namespace gate
