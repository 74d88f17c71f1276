/*
 * Turns a drawn scenario into what a run needs: the controller's configuration, the bytes of each
 * request, and the moments that bound the run. schedule_end() takes the latest end_of() of the
 * events, and settle_bound() adds up, from the settings, how long the gates may then still take to
 * reach the commanded colour. All results depend on the arguments and constants alone, so a
 * replayed scenario gives the same ones.
 */
#include "simulation/scenario.h"

#include <algorithm>

#include "simulation/documented.h"
#include "simulation/wire.h"

namespace simulation {

// The header's extern declarations give these constants external linkage; a const pointer defined
// without them would be private to this file.
const char* const kSelfId = "ctl-1";
const char* const kControlTopic = "sim/ctl-1/control";
const char* const kReportTopic = "sim/ctl-1/status";
const char* const kGateStatusTopic = "sim/ctl-1/gates";
const char* const kHealthTopic = "sim/ctl-1/health";

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

nlohmann::json Settings::config() const {
    nlohmann::json config = {{"self_id", kSelfId},
                             {"uart", "sim-bus"},
                             {"report_topic", kReportTopic},
                             {"control_topic", kControlTopic},
                             {"quiet", true},
                             {"response_timeout_ms", response_timeout_ms},
                             {"max_resends", max_resends},
                             {"max_refusals", max_refusals},
                             {"refresh_s", refresh_s},
                             {"frame_timeout_ms", frame_timeout_ms},
                             {"local_echo", local_echo},
                             {"check_reply_address", check_reply_address}};
    // Optional settings are left out when unset, not written as null or 0, so that the run also
    // covers the controller's own defaults.
    if (late_reply_ms) {
        config["late_reply_ms"] = *late_reply_ms;
    }
    // The colour and its delay go in together or not at all.
    if (!failsafe_colour.empty()) {
        config["failsafe_colour"] = failsafe_colour;
        config["failsafe_after_s"] = failsafe_after_s;
    }
    if (failsafe_after_silence_s != 0) {
        config["failsafe_after_silence_s"] = failsafe_after_silence_s;
    }
    if (gate_status_topic) {
        config["gate_status_topic"] = kGateStatusTopic;
    }
    if (health_topic) {
        config["health_topic"] = kHealthTopic;
    }
    if (resume_colour) {
        config["resume_colour"] = true;
    }
    return config;
}

Duration Settings::late_reply_window() const {
    return simulation::late_reply_window(response_timeout_ms, late_reply_ms);
}

tools::Bytes Payload::bytes() const {
    // The serial goes into every payload but the empty one, so that repeated broken requests
    // differ in their bytes too.
    const std::string n = std::to_string(serial);
    std::string text;
    switch (kind) {
        case Kind::kOrder:
            text = "{\"id\":" + quoted(kSelfId) + ",\"status\":" + quoted(status) + ",\"n\":" + n +
                   "}";
            break;
        case Kind::kWrongId:
            text = "{\"id\":\"ctl-2\",\"status\":\"red\",\"n\":" + n + "}";
            break;
        case Kind::kStatusNotText:
            text = "{\"id\":" + quoted(kSelfId) + ",\"status\":3,\"n\":" + n + "}";
            break;
        case Kind::kMalformed:
            // Only the closing brace is missing; the rest is an order that would be accepted.
            text = "{\"id\":" + quoted(kSelfId) + ",\"status\":\"red\",\"n\":" + n;
            break;
        case Kind::kEmpty:
            break;
        case Kind::kNoId:
            text = "{\"status\":\"red\",\"n\":" + n + "}";
            break;
        case Kind::kNullId:
            text = "{\"id\":null,\"status\":\"red\",\"n\":" + n + "}";
            break;
        case Kind::kNumberId:
            text = "{\"id\":1,\"status\":\"red\",\"n\":" + n + "}";
            break;
        case Kind::kIdUnderOtherKey:
            text = "{\"ID\":" + quoted(kSelfId) + ",\"status\":\"red\",\"n\":" + n + "}";
            break;
        case Kind::kTooDeep:
            // The brackets balance, so this is valid JSON, and its depth is all that sets it apart
            // from an order.
            text = "{\"id\":" + quoted(kSelfId) +
                   ",\"status\":\"red\",\"n\":" + std::string(Payload::kTooDeepNesting, '[') + n +
                   std::string(Payload::kTooDeepNesting, ']') + "}";
            break;
    }
    return tools::Bytes(text.begin(), text.end());
}

// Statuses and serials turn independently: with red and green, first serial 10 and 3 serials, the
// orders run red 10, green 11, red 12, green 10, red 11, green 12, and then repeat. Neither the
// list nor the number of serials may be empty or zero, as both divide the index.
Payload Flood::payload(unsigned index) const {
    Payload payload;
    payload.status = statuses[index % statuses.size()];
    payload.serial = first_serial + index % serials;
    return payload;
}

Duration end_of(const Event& event) {
    // One overload for each kind of event: a kind added to the variant without one here does not
    // compile.
    struct Length {
        Duration operator()(const Request&) const { return Duration::zero(); }
        // The gaps lie between the orders: 5 orders 200 ms apart end 800 ms after the first.
        Duration operator()(const Flood& f) const { return f.gap * (f.count - 1); }
        Duration operator()(const GateFault& f) const {
            // A late answer to a command heard just before the end comes
            // after it.
            return f.length + (f.kind == GateFaultKind::kLate ? f.late_by : Duration::zero());
        }
        Duration operator()(const Unplug& u) const { return u.length; }
        Duration operator()(const BrokerFault& f) const { return f.length; }
        Duration operator()(const Restart& r) const { return r.downtime; }
        Duration operator()(const StoreFault& f) const { return f.length + f.fsync_time; }
    };
    return event.at + std::visit(Length{}, event.what);
}

// Events are ordered by their start, not their end: a fault from 10 s to 70 s outlasts one from 50
// s to 55 s, so every event is looked at.
Duration schedule_end(const std::vector<Event>& events) {
    Duration end = Duration::zero();
    for (const Event& event : events) {
        end = std::max(end, end_of(event));
    }
    return end;
}

Duration settle_bound(const Settings& s) {
    Duration longest_delay = Duration::zero();
    // The slowest gate's delay stands for all gates, which keeps the result an upper bound.
    for (const auto& gate : s.reply_delay) {
        longest_delay = std::max(longest_delay, gate.second);
    }
    // One answered exchange: both frames on the wire, the gate's delay, the gap between frames,
    // two late wake-ups of the loop and 2 ms to spare.
    const Duration exchange = wire_time(kCommandBytes) + longest_delay + wire_time(kReplyBytes) +
                              kInterFrameGap + s.wake_slack * 2 + milliseconds(2);
    // After each time-out the late-reply window may hold the next frame back.
    const Duration try_worst = milliseconds(s.response_timeout_ms) + s.late_reply_window();
    // With a time-out and a late-reply window of 500 ms each and 2 resends, a gate takes 3 tries
    // of 1 s and one exchange, so a sweep of 4 gates takes a little over 12 s.
    const Duration gate_worst = try_worst * (s.max_resends + 1) + exchange;
    const Duration sweep_worst = gate_worst * static_cast<long>(s.gates.size());
    // The 10 s are the presence that ends an outage: a failsafe after 60 s counts as 70 s.
    const Duration failsafe =
        s.failsafe_colour.empty() ? Duration::zero() : seconds(s.failsafe_after_s + 10);
    // An attempt or a connection that waits for an answer, then the longest
    // back-off and the next connection's packets.
    const Duration reconnect = kConnackPatience + kLongestReconnectDelay + 4 * s.broker_latency;
    // The silence's failsafe may come once after the last request accepted,
    // which may come with the last reconnection or at the end of an outage.
    const Duration silence = s.failsafe_after_silence_s == 0 ? Duration::zero()
                                                             : seconds(s.failsafe_after_silence_s) +
                                                                   std::max(reconnect, failsafe);
    // These waits run side by side, so the longest one counts and not their sum. A new wait of the
    // controller's that can outlast the schedule belongs in this list, or a run may be judged
    // before its gates have settled.
    const Duration waits =
        std::max({Duration(kLongestReopenDelay), reconnect, failsafe, silence,
                  kLongestRetryDelay + try_worst + exchange, Duration(seconds(s.refresh_s))});
    return waits + 2 * sweep_worst + seconds(10);
}

}  // namespace simulation
