// The 32-gate sweep: a BarrierGateControl of this process, its polling loop
// on a thread, drives gate-sim paced at 9600 bit/s. Each run hands the
// controller a control request for the other colour and times it until the
// loop has accepted the 32nd reply, when the bus is idle again.
//
// The controller's lines are timed on arrival by taps on this process's
// standard output and standard error, and then dropped: while a sweep runs,
// both descriptors lead to /dev/null, so nothing else may print then.
#pragma once

#include <vector>

namespace bench {

constexpr int kSweepGates = 32;

// The least time a sweep can take on the wire: per gate the 8-byte command,
// t3.5, the 7-byte reply and t3.5 again, at 10 bits a character.
double wire_floor_seconds(int gates, unsigned long baud);

struct SweepResult {
    std::vector<double> seconds;  // one per run
    // From one accepted reply to the next, and from the request to the first:
    // each exchange of every run.
    std::vector<double> exchange_seconds;
    double floor_seconds = 0;
    // Lines of trouble from the controller (checksum errors, short replies,
    // skipped gates) during the runs: a fault-free bus has none.
    int fault_lines = 0;
};

// Throws std::runtime_error when the rig does not come up or a run does not
// end within 10 s.
SweepResult measure_sweeps(int runs);

}  // namespace bench
