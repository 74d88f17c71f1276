// Control requests from the broker: a new colour for every gate.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "tools/log_line.h"
#include "tools/printable.h"

namespace {

// The top-level value is at depth 1.
constexpr int kDeepestNesting = 32;

// Derives from std::exception so that the handler in take_request catches it and the request is
// dropped like one with a syntax error.
struct NestingTooDeep : std::exception {
    const char* what() const noexcept override { return "nesting deeper than 32"; }
};

bool too_large(std::size_t length) {
    if (length <= BarrierGateControl::kLargestRequest) {
        return false;
    }
    tools::LogLine(std::cerr, tools::Priority::kWarning)
        << "drop control request: payload of " << length << " bytes exceeds "
        << BarrierGateControl::kLargestRequest << " bytes";
    return true;
}

// The library's parser is iterative, but its serialisation and comparison are
// not: a deeply nested value is refused while it is parsed. The callback sees
// the depth of each value counted from 0 at the top level.
nlohmann::json parse_request(const std::vector<unsigned char>& payload) {
    return nlohmann::json::parse(payload.begin(), payload.end(),
                                 [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                     // Depth 31 is the 32nd level and passes, depth 32 throws: 32
                                     // nested arrays parse when the innermost is empty, but a
                                     // number inside it is refused.
                                     if (depth >= kDeepestNesting) {
                                         throw NestingTooDeep();
                                     }
                                     return true;
                                 });
}

}  // namespace

void BarrierGateControl::on_control_message(const gate::ControlMessage& message) {
    const std::vector<unsigned char>& payload = message.payload;
    // The client hands over no bytes of a payload that is too long.
    if (too_large(std::max(message.length, payload.size()))) {
        ++dropped_requests_;
        return;
    }
    const gate::RequestDigest digest = gate::request_digest(payload);
    // A message without the retain flag is taken even when its bytes equal an earlier request; the
    // history is consulted just for retained ones.
    if (!message.retained) {
        take_request(payload, digest);
        return;
    }
    gate::RequestHistory::Retained seen;
    {
        tools::MutexLock lock(mutex_);
        seen = history_.judge(digest);
        if (seen == gate::RequestHistory::Retained::kStale) {
            history_.retained_delivered(digest);
        } else if (seen == gate::RequestHistory::Retained::kStandingOrder &&
                   failsafe_replaced_ == digest) {
            // Sent again during the outage that brought the failsafe colour:
            // it stands again once the outage is over.
            history_.retained_delivered(digest);
            held_over_ = payload;
            return;
        }
    }
    if (seen == gate::RequestHistory::Retained::kStale) {
        ++ignored_requests_;
        tools::LogLine(std::cout, tools::Priority::kWarning)
            << "retained control request already taken, ignored";
        return;
    }
    // Called after the locked block has ended, since take_request locks mutex_ itself. The
    // delivery is recorded afterwards even when the request was dropped.
    take_request(payload, digest);
    tools::MutexLock lock(mutex_);
    history_.retained_delivered(digest);
}

void BarrierGateControl::on_control_request(const std::vector<unsigned char>& payload) {
    if (too_large(payload.size())) {
        ++dropped_requests_;
        return;
    }
    take_request(payload, gate::request_digest(payload));
}

void BarrierGateControl::take_request(const std::vector<unsigned char>& payload,
                                      const gate::RequestDigest& digest) {
    bool renew = false;
    try {
        nlohmann::json request = parse_request(payload);
        tools::LogLine(std::cout) << "recv control request: " << request.dump();
        // The subscript adds a missing id as null, which then fails the comparison. JSON types
        // count too: with self_id_ "7", an id of the number 7 does not match.
        nlohmann::json& id = request["id"];
        if (id != nlohmann::json(self_id_)) {
            ++dropped_requests_;
            tools::LogLine(std::cerr, tools::Priority::kWarning)
                << "invalid id: " << id << ", self id: " << tools::printable(self_id_)
                << ", ignore";
            return;
        }
        // Read before the lock and before any state changes, so a missing or non-string status
        // throws while the history and the standing colour are untouched.
        const GateState requested = cvt_gate_status(request["status"].get<std::string>());
        tools::MutexLock lock(mutex_);
        history_.accepted(digest);
        ++accepted_requests_;
        // The new request overrides whatever stood before the outage: with both fields cleared,
        // failsafe_outage_over has nothing to replay.
        failsafe_replaced_.reset();
        held_over_.reset();
        command_colour(requested, gate::Commanded::By::kRequest);
        const gate::Clock::time_point now = env_.clock.now();
        // Decided and marked under the lock, but carried out after its release, because
        // subscribe_again must be called with no controller lock held.
        renew = history_.renewal_due(now);
        if (renew) {
            history_.renewal_asked(now);
        }
    } catch (const std::exception& e) {
        // A bad request must never reach the MQTT client's network thread.
        ++dropped_requests_;
        tools::LogLine(std::cerr, tools::Priority::kWarning)
            << "drop control request: " << tools::printable_parse_error(e.what());
    }
    if (renew) {
        env_.broker.subscribe_again();
    }
}

// The caller holds mutex_. The colour enters the history just when resume_colour_ is set;
// current_gate_ changes last because the log line still needs the old state.
void BarrierGateControl::command_colour(GateState state, gate::Commanded::By by) {
    if (resume_colour_) {
        history_.commanded(gate::Commanded{gate::colour_of_value(state), by});
    }
    gate_control(0, state);
    tools::LogLine(std::cout) << "change traffic light status from: "
                              << cvt_gate_status(current_gate_) << " to " << cvt_gate_status(state);
    current_gate_ = state;
}

// Precondition: failsafe_.colour holds a value, since it is dereferenced without a test.
void BarrierGateControl::command_failsafe() {
    tools::LogLine(std::cerr, tools::Priority::kWarning)
        << "broker lost for " << failsafe_.after.count() << " s, commanding failsafe "
        << gate::colour_text(*failsafe_.colour);
    const auto state = static_cast<GateState>(gate::command_value(*failsafe_.colour));
    ++failsafes_;
    tools::MutexLock lock(mutex_);
    // Keeps the digest of the request the failsafe displaces, so that on_control_message can
    // recognise its retained copy during the outage and hold it over instead of undoing the
    // failsafe colour.
    failsafe_replaced_ = history_.last();
    command_colour(state, gate::Commanded::By::kFailsafe);
}

// Needs failsafe_.after_silence to be set. Without a colour it just warns, and failsafes_ stays as
// it was.
void BarrierGateControl::command_silence_failsafe() {
    const long long silence = failsafe_.after_silence->count();
    if (!failsafe_.colour) {
        tools::LogLine(std::cerr, tools::Priority::kWarning)
            << "no control request for " << silence << " s";
        return;
    }
    tools::LogLine(std::cerr, tools::Priority::kWarning)
        << "no control request for " << silence << " s, commanding failsafe "
        << gate::colour_text(*failsafe_.colour);
    const auto state = static_cast<GateState>(gate::command_value(*failsafe_.colour));
    ++failsafes_;
    tools::MutexLock lock(mutex_);
    // failsafe_replaced_ is left alone here, so this failsafe does not by itself cause a retained
    // request to be held over.
    command_colour(state, gate::Commanded::By::kFailsafe);
}

void BarrierGateControl::failsafe_outage_over() {
    std::optional<std::vector<unsigned char>> held_over;
    {
        tools::MutexLock lock(mutex_);
        failsafe_replaced_.reset();
        // Taken out under the lock and replayed after it, since take_request locks mutex_; the
        // swap also empties held_over_, so the same payload is not replayed twice.
        held_over.swap(held_over_);
    }
    if (held_over) {
        take_request(*held_over, gate::request_digest(*held_over));
    }
}
