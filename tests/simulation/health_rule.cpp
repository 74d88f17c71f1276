/*
 * Judges a health message in two stages: `published` checks when it came, then `content` checks
 * its form and values against the caller's facts and hands the gate figures, rewritten as a status
 * line, to the status rule. `overdue` is the opposite check, for a message that has not come, and
 * reads the times left behind by `published`, `connection` and `controller_started`. A breach
 * comes back as text, nullopt when nothing was broken.
 */
#include "simulation/health_rule.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "tools/version.h"

namespace simulation {

namespace {

// The order counts as well as the names, since `content` compares this list whole with the keys as
// they stood in the payload.
const std::vector<std::string> kMembers = {
    "self_id",          "version",       "uptime_s",  "commanded",         "gates",
    "acknowledged",     "bus",           "skipped",   "requests_accepted", "requests_ignored",
    "requests_dropped", "reconnections", "failsafes", "state_saved"};
constexpr std::size_t kSkippedNamed = 5;

// The status line that the message's gates tell.
std::string status_line_of(const nlohmann::ordered_json& health) {
    std::string line = std::to_string(health["acknowledged"].get<unsigned long>()) + "/" +
                       std::to_string(health["gates"].get<unsigned long>()) +
                       " gates acknowledged, bus " + health["bus"].get<std::string>() +
                       ", broker connected";
    const nlohmann::ordered_json& skipped = health["skipped"];
    // Names the first five skipped gates and counts the rest: with seven skipped, five are named
    // and " and 2 more" follows.
    for (std::size_t i = 0; i < skipped.size() && i < kSkippedNamed; ++i) {
        line += (i == 0 ? "; skipped: " : ", ") + std::to_string(skipped[i]["id"].get<int>()) +
                " (" + skipped[i]["reason"].get<std::string>() + ")";
    }
    if (skipped.size() > kSkippedNamed) {
        line += " and " + std::to_string(skipped.size() - kSkippedNamed) + " more";
    }
    return line;
}

}  // namespace

HealthRule::HealthRule(const Settings& settings, Duration slack)
    : settings_(settings), slack_(slack) {}

void HealthRule::controller_started() {
    // Without this, a new controller's first message would be measured against the last one of its
    // predecessor.
    last_.reset();
    up_since_.reset();
}

void HealthRule::connection(Time now, bool up) {
    up_since_ = up ? std::optional<Time>(now) : std::nullopt;
    // Cleared on every change, so that each new connection owes a message of its own.
    sent_on_connection_ = false;
}

std::optional<std::string> HealthRule::published(Time now, const std::string& payload,
                                                 const Facts& facts, const StatusRule& status) {
    // Returns before `last_` is set, so an empty message does not count for the pace.
    if (payload.empty()) {
        if (!facts.stopping) {
            return "an empty health message before the orderly end";
        }
        return std::nullopt;
    }
    if (last_ && now - *last_ < kShortestGap) {
        return "a health message " + seconds_text(now - *last_) + " after the last one";
    }
    last_ = now;
    sent_on_connection_ = true;
    return content(payload, facts, status);
}

std::optional<std::string> HealthRule::content(const std::string& payload, const Facts& facts,
                                               const StatusRule& status) const {
    // Parsing without exceptions turns malformed text into a discarded value, which is no object;
    // `members` then stays empty and the form check below reports it.
    const nlohmann::ordered_json health = nlohmann::ordered_json::parse(payload, nullptr, false);
    std::vector<std::string> members;
    if (health.is_object()) {
        for (const auto& member : health.items()) {
            members.push_back(member.key());
        }
    }
    // The second test wants the payload byte for byte as the compact dump, so added spaces or a
    // repeated key fail even when the member names are right.
    if (members != kMembers || health.dump() != payload) {
        return "the health message is not of its form: " + payload;
    }
    const nlohmann::ordered_json expected = {
        {"self_id", kSelfId},
        {"version", tools::kVersion},
        {"commanded", facts.commanded},
        {"gates", settings_.gates.size()},
        {"bus", facts.bus_open ? "open" : "lost"},
        {"requests_accepted", facts.accepted},
        {"requests_ignored", facts.ignored},
        {"requests_dropped", facts.dropped},
        {"reconnections", facts.reconnections},
        {"failsafes", facts.failsafes},
        {"state_saved", facts.state_saved},
    };
    for (const auto& member : expected.items()) {
        if (health[member.key()] != member.value()) {
            return "the health message gives " + member.key() + " " + health[member.key()].dump() +
                   ", the world " + member.value().dump() + ": " + payload;
        }
    }
    if (const auto breach = status.status(status_line_of(health), true)) {
        return "the health message's gates: " + *breach;
    }
    return std::nullopt;
}

std::optional<std::string> HealthRule::overdue(Time now) const {
    if (!up_since_) {
        return std::nullopt;
    }
    // One for the connection, once the last one's second is over.
    if (!sent_on_connection_) {
        // With the last message at 10.0 s and the connection up at 10.4 s, one is due at 11.0 s,
        // as an earlier one would break the shortest gap; with the connection up at 15 s, it is
        // due at once.
        const Time due = std::max(*up_since_, last_ ? *last_ + kShortestGap : *up_since_);
        if (now > due + slack_) {
            return "no health message since the connection " + seconds_text(now - *up_since_) +
                   " ago";
        }
        return std::nullopt;
    }
    if (last_ && now > *last_ + kLongestGap + slack_) {
        return "no health message for " + seconds_text(now - *last_);
    }
    return std::nullopt;
}

}  // namespace simulation
