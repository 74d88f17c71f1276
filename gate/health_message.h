// The controller's health as a retained message on `health_topic`, for a
// fleet's dashboard: one compact JSON object, members in this order,
//   {"self_id":"gate-ctl-1","version":"0.2.0","uptime_s":3600,
//    "commanded":"green","gates":6,"acknowledged":5,"bus":"open",
//    "skipped":[{"id":3,"reason":"refuses"}],"requests_accepted":12,
//    "requests_ignored":1,"requests_dropped":0,"reconnections":2,
//    "failsafes":0,"state_saved":true}
// `gates`, `acknowledged`, `skipped` and `bus` as the status line gives them
// (gate/health_line.h; "refuses" or "silent", ascending id).
//
// HealthFeed decides when it goes out: at each connection to the broker and
// whenever a member other than the counters and `uptime_s` changes, and at
// least every 60 s; never sooner than 1 s after the last one. Pure: no I/O,
// no clock of its own, no lock. The polling loop (main thread) owns one and
// feeds it only while a connection is up.
#pragma once

#include <optional>
#include <string>

#include "gate/clock.h"
#include "gate/health_line.h"

namespace gate {

struct HealthCounters {
    unsigned long requests_accepted = 0;
    unsigned long requests_ignored = 0;  // a retained request already taken
    unsigned long requests_dropped = 0;  // refused: an id, a payload, a size, a depth
    unsigned long reconnections = 0;     // connections after the first
    unsigned long failsafes = 0;         // failsafe colours commanded
};

struct HealthReport {
    std::string self_id;
    std::string version;
    long long uptime_s = 0;
    std::string commanded;  // as in the status report
    Health health;
    HealthCounters counters;
    bool state_saved = true;  // false while a save of state.json is failing
};

std::string health_json(const HealthReport& report);

class HealthFeed {
  public:
    static constexpr Clock::duration kShortestGap = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestGap = std::chrono::seconds(60);

    // What the loop finds at `now` with the broker's `connections` so far (a
    // connection up): true when the message is to go out now, which then
    // counts as sent.
    bool due(Clock::time_point now, const HealthReport& report, unsigned long connections);
    // The next moment due() may turn true without a change; none before
    // anything was fed.
    std::optional<Clock::time_point> next_due() const;

  private:
    // The members that a change of sends the message (all but the counters
    // and the uptime) are those of the last message.
    bool same_as_sent(const HealthReport& report) const;

    std::optional<Clock::time_point> sent_at_;
    std::optional<HealthReport> sent_;
    unsigned long connections_ = 0;  // as of the last message
    bool waiting_ = false;           // a change not sent yet
};

}  // namespace gate
