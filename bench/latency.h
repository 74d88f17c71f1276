// Control request to first byte on an idle bus, for the built service and, in
// the same run and through the same private broker on loopback, for the
// reference subscriber (latency-reference). Each writes to a pseudo-terminal
// of its own that the bench holds; the service's 32 gates are gate-sim's,
// paced at 9600 bit/s, behind the bench's tap on that terminal (BusWatch).
// The bench publishes the requests as an MQTT client of its own, to the two in
// turn, each once the bus of its program is idle: the previous request's
// sweep over, every command answered, and no byte for 50 ms (the reference
// has no gates and no sweep, so only the 50 ms). The broker runs with its
// default settings, as installed (no set_tcp_nodelay), over plain TCP or, for
// a run beside it, over TLS, which all three clients then speak.
#pragma once

#include <optional>
#include <vector>

namespace bench {

// What one program made of its requests.
struct LatencySeries {
    // From just before the publish to the arrival of the frame's first byte on
    // the bench's side of the bus, one per request answered, in ms.
    std::vector<double> ms;
    int lost = 0;   // requests that brought no frame within 2 s
    int wrong = 0;  // frames other than the first gate's command for the colour
    // Sweeps in which the program found a reply faulty (a line on its
    // standard error), after which the bench waited out a response time-out.
    int faulty_sweeps = 0;
};

enum class Transport { kPlain, kTls };

struct LatencyResult {
    LatencySeries service;
    LatencySeries reference;
    std::optional<long> peak_kib;  // the service's VmHWM after the run
};

// `requests` control requests to each program, alternating between them, each
// waited for, after a few not counted. Throws std::runtime_error when the rig
// does not come up or a sweep does not end within 10 s.
LatencyResult measure_request_latency(int requests, Transport transport);

}  // namespace bench
