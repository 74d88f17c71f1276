// simulation::PatienceRule: the client waits for the broker's answers as
// documented (documented.h) and judges the broker's presence from them,
// seen from the network (simulation/link_facts.h):
// - it shuts its socket (no DISCONNECT) only when an answer is overdue, and
//   then at once: 10 s after the attempt without its CONNACK, 10 s after the
//   subscriptions asked at the CONNACK without their SUBACK, just over 10 s
//   after a report without its PUBACK;
// - it never waits past that moment with the link open;
// - the presence the controller is told is the network's: the connection up,
//   every subscription asked at its CONNACK granted, no report unacknowledged
//   for more than 5 s.
// Owned by the checker; one thread.
#pragma once

#include <optional>
#include <string>

#include "simulation/link_facts.h"

namespace simulation {

class PatienceRule {
  public:
    // The client shut the link at `now`.
    std::optional<std::string> shut(Time now, const LinkFacts& link) const;
    // A pass at `now`: an answer overdue on a link still open, if one is.
    std::optional<std::string> overdue(Time now, const LinkFacts& link) const;
    // The controller was told `present` at `now`.
    std::optional<std::string> presence(Time now, bool present, const LinkFacts& link) const;
};

}  // namespace simulation
