// Shrinking a failing scenario: the shortest schedule found that still breaks
// the same rule, by taking events out one at a time and halving floods, for
// as long as the failure stays. Runs the scenarios it tries on the calling
// thread.
#pragma once

#include <optional>

#include "simulation/checker.h"
#include "simulation/scenario.h"

namespace simulation {

// Runs one scenario: the rule it breaks, if any. `trace`: what the run does
// on standard error.
std::optional<Checker::Failure> run_scenario(const Scenario& scenario, bool trace = false);

struct Shrunk {
    Scenario scenario;
    Checker::Failure failure;
};

// `failing` breaks `failure`'s rule; so does what comes back, with its own
// failure.
Shrunk shrink(const Scenario& failing, const Checker::Failure& failure);

}  // namespace simulation
