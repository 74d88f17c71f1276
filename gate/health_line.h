// The service's health in one line, systemd's STATUS:
//   "N/M gates acknowledged, bus open|lost, broker connected|not connected"
// followed, while gates are skipped, by "; skipped: 3 (refuses), 9 (silent)":
// ascending addresses, "refuses" for a gate skipped for its refusals,
// "silent" for one skipped for want of a reply, at most five named and then
// " and K more".
//
// M is the number of gates of the Barrier map. N counts, while the bus is
// open, the gates that are not skipped and either acknowledged the colour
// last commanded or still have their command of the sweep under way pending:
// a gate the sweep has not finished with keeps the standing it had (one
// skipped before stays skipped until it acknowledges, one that has
// acknowledged a command since the start is not yet counted as failed, one
// that has not is not counted). While the bus is lost N is 0.
//
// Pure functions; any thread. The caller of gates_health holds whatever
// guards the queue (the controller's exclusion).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "gate/command_queue.h"

namespace gate {

struct SkippedGate {
    int id;
    bool refusing;  // skipped for its refusals, not for silence
    bool operator==(const SkippedGate& other) const {
        return id == other.id && refusing == other.refusing;
    }
};

struct Health {
    std::size_t gates = 0;             // M
    std::size_t acknowledged = 0;      // N
    std::vector<SkippedGate> skipped;  // ascending address
    bool bus_open = false;
    bool broker_connected = false;
};

// What `queue` shows of the gates of `gates`; the broker is the caller's to
// fill in.
Health gates_health(const CommandQueue& queue, const std::map<int, std::string>& gates,
                    bool bus_open);

std::string health_line(const Health& health);

}  // namespace gate
