// simulation::ReconnectRule: the client's attempts reach the broker's host
// with the documented back-off (documented.h): after each end of a link the
// next CONNECT goes out within a wait drawn between half of the delay and all
// of it; the delay is 1 s at a controller's start and after a link that
// counted as an accepted connection (LinkFacts::accepted_at_end), doubles
// with each attempt up to 30 s. The moment an attempt went out is its
// arrival at the broker's host less the network's latency. Owned by the
// checker; one thread.
#pragma once

#include <optional>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

class ReconnectRule {
  public:
    explicit ReconnectRule(Duration latency) : latency_(latency) {}

    // A new controller: its first attempt goes out at once.
    void controller_started();
    // The client's link ended at `now`; `accepted`: it counted as accepted.
    void link_ended(Time now, bool accepted);
    // A CONNECT arrived at the broker's host at `now`.
    std::optional<std::string> attempt(Time now);
    // A pass at `now`: an attempt overdue, if one is.
    std::optional<std::string> overdue(Time now) const;

  private:
    const Duration latency_;
    Duration delay_{};  // the bound of the next wait
    std::optional<Time> ended_at_;
};

}  // namespace simulation
