// simulation::SkipRule: a gate is skipped only once its own command has had
// its tries: "no reply from gate N, skipped" after max_resends resends of
// it, "gate N refuses its command, skipped" after max_refusals, counted on
// the wire as the frames in a row (no other frame between them) to that gate
// of the colour commanded; frames written while the bus device is gone do
// not count. Owned by the checker; one thread.
#pragma once

#include <optional>
#include <string>

#include "simulation/status_rule.h"

namespace simulation {

class SkipRule {
  public:
    SkipRule(int max_resends, int max_refusals)
        : max_resends_(max_resends), max_refusals_(max_refusals) {}

    // A new controller: no frames yet.
    void reset() { run_ = 0; }
    // A frame for `address` commanding `value` reached the wire.
    void frame(int address, int value);
    // The controller skipped a gate while `colour` is commanded: what it
    // broke, if anything.
    std::optional<std::string> skipped(const GateLine& said, int colour) const;

  private:
    const int max_resends_;
    const int max_refusals_;
    int address_ = 0;
    int value_ = 0;
    long run_ = 0;
};

}  // namespace simulation
