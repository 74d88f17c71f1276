/*
 * Serialises the health report and decides when it is to be sent. HealthFeed keeps the last report
 * sent, its time and the connection count it went out with; due() compares a new report with these
 * and, when it returns true, has already recorded the report as sent, so the caller must then
 * publish it.
 */
#include "gate/health_message.h"

#include <nlohmann/json.hpp>

namespace gate {

std::string health_json(const HealthReport& report) {
    // Made an array explicitly, so that no skipped gates give [] and not null.
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const SkippedGate& gate : report.health.skipped) {
        skipped.push_back({{"id", gate.id}, {"reason", gate.refusing ? "refuses" : "silent"}});
    }
    const HealthCounters& counters = report.counters;
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the members in the message.
    nlohmann::ordered_json message;
    message["self_id"] = report.self_id;
    message["version"] = report.version;
    message["uptime_s"] = report.uptime_s;
    message["commanded"] = report.commanded;
    message["gates"] = report.health.gates;
    message["acknowledged"] = report.health.acknowledged;
    message["bus"] = report.health.bus_open ? "open" : "lost";
    message["skipped"] = skipped;
    message["requests_accepted"] = counters.requests_accepted;
    message["requests_ignored"] = counters.requests_ignored;
    message["requests_dropped"] = counters.requests_dropped;
    message["reconnections"] = counters.reconnections;
    message["failsafes"] = counters.failsafes;
    message["state_saved"] = report.state_saved;
    return message.dump();
}

// The uptime and the counters are left out, or a running clock alone would send a message every
// second. broker_connected is not compared either, as the message does not carry it.
bool HealthFeed::same_as_sent(const HealthReport& report) const {
    if (!sent_) {
        return false;
    }
    const HealthReport& s = *sent_;
    return report.self_id == s.self_id && report.version == s.version &&
           report.commanded == s.commanded && report.health.gates == s.health.gates &&
           report.health.acknowledged == s.health.acknowledged &&
           report.health.bus_open == s.health.bus_open &&
           report.health.skipped == s.health.skipped && report.state_saved == s.state_saved;
}

bool HealthFeed::due(Clock::time_point now, const HealthReport& report, unsigned long connections) {
    // Once set, waiting_ stays set until a message goes out: a state that changes and comes back
    // within the gap is still followed by a message. On the first call nothing has been sent, so
    // the report goes at once.
    waiting_ = waiting_ || connections != connections_ || !same_as_sent(report);
    const std::optional<Clock::time_point> next = next_due();
    if (next && now < *next) {
        return false;
    }
    sent_at_ = now;
    sent_ = report;
    connections_ = connections;
    waiting_ = false;
    return true;
}

std::optional<Clock::time_point> HealthFeed::next_due() const {
    if (!sent_at_) {
        return waiting_ ? std::optional<Clock::time_point>(Clock::time_point::min()) : std::nullopt;
    }
    // With a message sent at 0 s, a change seen at 0.4 s goes out at 1 s; without a change the
    // next one is due at 60 s.
    return *sent_at_ + (waiting_ ? kShortestGap : kLongestGap);
}

}  // namespace gate
