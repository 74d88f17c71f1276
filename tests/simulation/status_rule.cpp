#include "simulation/status_rule.h"

#include <algorithm>

namespace simulation {

namespace {

constexpr std::size_t kSkippedNamed = 5;
const std::string kBusLostLine = "uart ";

// Splits the fault kinds in two: every kind but kRefusing can only explain a silence skip.
bool causes_refusals(GateFaultKind kind) {
    return kind == GateFaultKind::kRefusing;
}

std::string reason(bool refusing) {
    return refusing ? "refuses" : "silent";
}

}  // namespace

std::optional<GateLine> gate_line(const std::string& text) {
    const struct {
        const char* before;
        const char* after;
        GateLine::Kind kind;
    } lines[] = {
        {"no reply from gate ", ", skipped", GateLine::Kind::kSkippedSilent},
        {"gate ", " refuses its command, skipped", GateLine::Kind::kSkippedRefusing},
        {"gate ", " answers again", GateLine::Kind::kAnswersAgain},
    };
    for (const auto& line : lines) {
        const std::string before = line.before;
        if (text.compare(0, before.size(), before) != 0) {
            continue;
        }
        // The text after the number must match to its end. In "gate 12 answers again" the digits
        // end at index 7 and the rest equals the third suffix; no digits, or nothing after them,
        // is no match. Two entries share the prefix "gate ", so a failed suffix moves on to the
        // next entry.
        const std::size_t digits = text.find_first_not_of("0123456789", before.size());
        if (digits == before.size() || digits == std::string::npos ||
            text.compare(digits, std::string::npos, line.after) != 0) {
            continue;
        }
        return GateLine{line.kind, std::stoi(text.substr(before.size(), digits - before.size()))};
    }
    return std::nullopt;
}

StatusRule::StatusRule(const Scenario& scenario, Time start, Duration exchange)
    : gates_(scenario.settings.gates.size()),
      tail_(std::chrono::milliseconds(scenario.settings.response_timeout_ms) + exchange) {
    for (const Event& event : scenario.events) {
        if (const auto* fault = std::get_if<GateFault>(&event.what)) {
            // Event times count from the run's start, so they are shifted to the absolute times
            // that `now` is compared with.
            causes_.push_back(Cause{fault->address, causes_refusals(fault->kind), start + event.at,
                                    start + end_of(event)});
            if (fault->kind == GateFaultKind::kLate) {
                Duration& lateness = lateness_[fault->address];
                // A new map entry starts at zero, so late faults of 20 ms and 50 ms on one gate
                // leave 50 ms.
                lateness = std::max(lateness, fault->late_by);
            }
        }
    }
}

void StatusRule::controller_started() {
    skipped_.clear();
    answered_.clear();
    acknowledged_.clear();
    bus_open_ = false;
}

void StatusRule::spoilt(Time now, int address) {
    last_spoilt_[address] = now;
}

void StatusRule::line(const std::string& text) {
    if (text.rfind(kBusLostLine, 0) == 0 && text.find(" lost: ") != std::string::npos) {
        bus_open_ = false;
    }
}

std::optional<std::string> StatusRule::said(Time now, const GateLine& said) {
    if (said.kind != GateLine::Kind::kAnswersAgain) {
        return skipped(now, said);
    }
    // erase() returns 0 when the gate was not in the set, which makes the line a breach.
    if (skipped_.erase(said.address) == 0) {
        return "gate " + std::to_string(said.address) + " answers again while not skipped";
    }
    return std::nullopt;
}

std::optional<std::string> StatusRule::skipped(Time now, const GateLine& said) {
    const int address = said.address;
    const bool refusing = said.kind == GateLine::Kind::kSkippedRefusing;
    // emplace() leaves an existing entry alone, so a second skip without an answer between is
    // caught here.
    if (!skipped_.emplace(address, refusing).second) {
        return "gate " + std::to_string(address) + " skipped again before it answered";
    }
    const auto late = lateness_.find(address);
    const Duration tail = tail_ + (late == lateness_.end() ? Duration::zero() : late->second);
    const auto spoilt = last_spoilt_.find(address);
    // A spoilt exchange excuses silence only, never a refusal. With a tail of 220 ms, a skip
    // exactly 220 ms after it still passes.
    if (!refusing && spoilt != last_spoilt_.end() && now <= spoilt->second + tail) {
        return std::nullopt;
    }
    for (const Cause& cause : causes_) {
        if (cause.address == address && cause.refusing == refusing && cause.from <= now &&
            now <= cause.to + tail) {
            return std::nullopt;
        }
    }
    return "gate " + std::to_string(address) + " skipped as " + reason(refusing) +
           " with no fault of that kind on it";
}

std::size_t StatusRule::not_skipped(const std::set<int>& gates) const {
    return static_cast<std::size_t>(std::count_if(
        gates.begin(), gates.end(), [this](int id) { return skipped_.count(id) == 0; }));
}

std::string StatusRule::expected(std::size_t acknowledged, bool broker_connected) const {
    std::string text = std::to_string(acknowledged) + "/" + std::to_string(gates_) +
                       " gates acknowledged, bus " + (bus_open_ ? "open" : "lost") + ", broker " +
                       (broker_connected ? "connected" : "not connected");
    std::size_t named = 0;
    for (const auto& gate : skipped_) {
        if (named == kSkippedNamed) {
            text += " and " + std::to_string(skipped_.size() - named) + " more";
            break;
        }
        text += (named++ == 0 ? "; skipped: " : ", ") + std::to_string(gate.first) + " (" +
                reason(gate.second) + ")";
    }
    return text;
}

std::optional<std::string> StatusRule::status(const std::string& text,
                                              bool broker_connected) const {
    const std::size_t least = bus_open_ ? not_skipped(acknowledged_) : 0;
    const std::size_t most = bus_open_ ? std::max(least, not_skipped(answered_)) : 0;
    for (std::size_t acknowledged = least; acknowledged <= most; ++acknowledged) {
        if (text == expected(acknowledged, broker_connected)) {
            return std::nullopt;
        }
    }
    return "the status line is \"" + text + "\", not \"" + expected(least, broker_connected) +
           "\" (" + std::to_string(least) + " to " + std::to_string(most) + " acknowledged)";
}

}  // namespace simulation
