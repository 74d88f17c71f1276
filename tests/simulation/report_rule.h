// simulation::ReportRule: the status report goes out about once a second
// (documented.h), from the controller's start on: never twice within less
// than that, less the tolerance, and, while the controller's connection to
// the broker is up, never more than that, plus the tolerance, after the
// last one. Owned by the checker; one thread.
#pragma once

#include <optional>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

class ReportRule {
  public:
    void controller_started(Time now) { last_ = now; }
    // A report at `now`: what it broke, if anything.
    std::optional<std::string> report(Time now);
    // A pass at `now`, connected or not: a report overdue, if one is.
    std::optional<std::string> overdue(Time now, bool connected) const;

  private:
    Time last_{};
};

}  // namespace simulation
