// simulation::WireRule: one exchange at a time on the gate bus. An exchange
// begins with a command frame and ends with a reply that carries its gate's
// address and passes its checksum, once t3.5 of silence has followed the
// reply's last byte, or with the response time-out; a frame written before
// that is a frame on the wire while an exchange is under way. A new bus
// device (or a new controller) begins without one. Owned by the checker; one
// thread.
#pragma once

#include <optional>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

class WireRule {
  public:
    explicit WireRule(Duration response_timeout) : response_timeout_(response_timeout) {}

    void reset() { open_.reset(); }
    // A frame for `address` reached the wire at `now`: what it broke, if
    // anything. It begins the next exchange.
    std::optional<std::string> frame(Time now, int address);
    // A reply carrying `address` whose checksum passes has its last byte
    // readable at `now`.
    void good_reply(Time now, int address);
    // An exchange is under way at `now`.
    bool under_way(Time now) const;
    // The gate of the exchange under way at `now` still unanswered.
    std::optional<int> awaiting(Time now) const;

  private:
    struct Exchange {
        Time sent;
        int address;
        std::optional<Time> answered;
    };

    const Duration response_timeout_;
    std::optional<Exchange> open_;
};

}  // namespace simulation
