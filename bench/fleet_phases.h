// The figures of a fleet run, one call of bench-fleet each, between the steps
// of scripts/fleet. Each prints its lines to `out` and throws
// std::runtime_error when the fleet is not there to be measured. The main
// thread only.
#pragma once

#include <chrono>
#include <ostream>

#include "bench/fleet_layout.h"

namespace bench {

// Brings every controller to one colour (a retained request each, which also
// reaches a controller not yet subscribed), then publishes one request to
// each controller at once and times each from its publish to the reply of its
// gate 4: p50, p99 and max over the fleet, and over each half when bridged.
void measure_fan_out(const Fleet& fleet, std::ostream& out);

// CPU of the brokers, of the controllers and of the gate-sims over `span` of
// a fleet that only reports (once a second per controller), and the memory
// each holds at its end.
void measure_steady_state(const Fleet& fleet, std::chrono::seconds span, std::ostream& out);

// After the brokers were killed and started again (restart-at): publishes a
// retained request to every controller as soon as the first broker is back,
// and reports, counted from the kill, when the brokers were back, when the
// controllers connected again (from the brokers' logs), the most connections
// accepted in any 100 ms and how often an accept queue overflowed meanwhile,
// when every controller had obeyed (its gate 4 replied), and the brokers' CPU
// from their start to then.
void measure_restart(const Fleet& fleet, std::ostream& out);

}  // namespace bench
