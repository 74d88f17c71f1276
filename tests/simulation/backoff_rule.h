// simulation::BackoffRule: a skipped gate is tried again with the documented
// back-off (documented.h): 1 s after its skip, each delay then twice the last
// up to 60 s, counted from the end of the try before, whenever the bus has
// nothing else to do; any colour commanded (a request, the failsafe), a new
// bus device or a new controller makes the next delay 1 s again. Seen from
// the wire, with the loop's slack:
// - from a gate's skip line until a sweep may take the gate up again (a
//   colour commanded, a new bus device), every frame to it is a try, and none
//   goes out before its delay is over;
// - at every pass while the bus is open, no try is overdue: once the latest
//   moment it may be due at has passed (the gate's last frame, the response
//   time-out and the longest delay it may have by then), the wire stays
//   silent for no longer than an exchange with its time-out and late-reply
//   window.
// Owned by the checker; one thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

class BackoffRule {
  public:
    explicit BackoffRule(const Settings& settings);

    // A new controller at `now`: nothing skipped.
    void controller_started(Time now) {
        gates_.clear();
        last_frame_ = now;
    }
    // A new bus device at `now`: its sweep begins.
    void bus_opened(Time now) {
        restarted();
        last_frame_ = now;
    }
    // Gate `address` was skipped at `now`, or answers again.
    void skipped(Time now, int address);
    void answers(int address) { gates_.erase(address); }
    // The delays start again at 1 s, and a sweep may include the skipped
    // gates.
    void restarted();
    // A frame for `address` reached the wire at `now`: what it broke, if
    // anything.
    std::optional<std::string> frame(Time now, int address);
    // A pass at `now` with the bus open or not: a try overdue, if one is.
    std::optional<std::string> overdue(Time now, bool bus_open) const;

  private:
    struct Tries {
        Duration delay;                // the longest the controller's next delay may be
        Time latest;                   // the latest moment the next try may be due at
        std::optional<Time> earliest;  // when only tries go to the gate
    };

    const Duration response_timeout_;
    const Duration slack_;  // of the loop, for a moment the controller sees
    // How much later than its response time-out a try's failure can be
    // judged: not while reply bytes (a broken reply) are being gathered.
    const Duration gathering_;
    const Duration idle_limit_;  // of the wire, while a try is due
    std::map<int, Tries> gates_;
    Time last_frame_{};
};

}  // namespace simulation
