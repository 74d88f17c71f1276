// simulation::HealthRule: the health message on health_topic against the
// world, as barrier-gate(8) documents it:
// - members in their order: self_id, version, uptime_s, commanded, gates,
//   acknowledged, bus, skipped, requests_accepted, requests_ignored,
//   requests_dropped, reconnections, failsafes, state_saved;
// - `commanded`, `bus`, the counters and `state_saved` are what the world
//   knows of the running controller (given as Facts); `gates`,
//   `acknowledged` and `skipped` read as the status line would, and the
//   status rule judges that line;
// - its pace: never sooner than 1 s after the last one; one within 1 s of
//   each connection (after the last one's second); none more than 60 s after
//   the last while the connection lasts; an empty one only at the orderly
//   end.
// Owned by the checker; one thread.
#pragma once

#include <optional>
#include <string>

#include "simulation/scenario.h"
#include "simulation/status_rule.h"

namespace simulation {

class HealthRule {
  public:
    static constexpr Duration kShortestGap = std::chrono::seconds(1);
    static constexpr Duration kLongestGap = std::chrono::seconds(60);

    struct Facts {
        std::string commanded;
        bool bus_open = false;
        unsigned long accepted = 0;
        unsigned long ignored = 0;
        unsigned long dropped = 0;
        unsigned long reconnections = 0;
        unsigned long failsafes = 0;
        bool state_saved = true;
        bool stopping = false;  // the orderly end is under way
    };

    // `slack`: how late the loop may see what is due.
    HealthRule(const Settings& settings, Duration slack);

    void controller_started();
    void connection(Time now, bool up);
    // A message with `payload` at `now`: what it broke, if anything.
    std::optional<std::string> published(Time now, const std::string& payload, const Facts& facts,
                                         const StatusRule& status);
    // A message that should have come by `now` and has not.
    std::optional<std::string> overdue(Time now) const;

  private:
    std::optional<std::string> content(const std::string& payload, const Facts& facts,
                                       const StatusRule& status) const;

    const Settings& settings_;
    const Duration slack_;
    std::optional<Time> last_;      // of this controller
    std::optional<Time> up_since_;  // the connection up, if it is
    bool sent_on_connection_ = false;
};

}  // namespace simulation
