// simulation::AckRule: a gate's message says "acknowledged":true for the
// colour it names as commanded only after a status reply of that gate that
// answers a frame carrying that colour (which frame a reply answers is the
// simulated bus's fact, not the controller's guess), since that colour was
// last commanded anew (less the time the loop takes to take a reply, which
// may be read before a command and taken after it), the gate was last
// skipped and the controller started.
// Owned by the checker; one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "simulation/scenario.h"

namespace simulation {

class AckRule {
  public:
    // `taking`: the longest from a reply's last byte to the loop taking it.
    explicit AckRule(Duration taking) : taking_(taking) {}

    void controller_started(Time now) { since_ = now; }
    // `colour` is commanded at `now`, after another.
    void commanded(Time now, int colour) { commanded_at_[colour] = now; }
    void skipped(Time now, int address) { skipped_at_[address] = now; }
    // A good status reply of gate `sender` answering a frame that commanded
    // `value` has its last byte at `now`.
    void status_reply(Time now, int sender, unsigned value) { replied_at_[{sender, value}] = now; }
    // The message `text` of gate `address`: what it broke, if anything.
    std::optional<std::string> published(int address, const std::string& text) const;

  private:
    const Duration taking_;
    Time since_{};
    std::map<int, Time> commanded_at_;
    std::map<int, Time> skipped_at_;
    std::map<std::pair<int, unsigned>, Time> replied_at_;
};

}  // namespace simulation
