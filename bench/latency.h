// Control request to first byte on the bus: the built service on a
// pseudo-terminal that the bench holds, a private broker on loopback, and the
// bench publishing requests as an MQTT client of its own.
#pragma once

#include <optional>
#include <vector>

namespace bench {

struct LatencyResult {
    // From just before the publish to the arrival of the frame's first byte on
    // the bench's side of the bus, one per request answered, in ms.
    std::vector<double> ms;
    int lost = 0;                  // requests that brought no frame within 2 s
    int wrong = 0;                 // frames other than the first gate's command for the colour
    std::optional<long> peak_kib;  // the service's VmHWM after the run
};

// `requests` control requests, each waited for, after a few not counted.
// Throws std::runtime_error when the rig does not come up.
LatencyResult measure_request_latency(int requests);

}  // namespace bench
