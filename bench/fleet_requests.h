// The control requests of a fleet run and the gate-sim lines that answer
// them. Every controller drives the gates 1 to 4 of its own gate-sim, one
// after the other; the reply of gate 4 ends the sweep of a request. Any one
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/fleet_layout.h"
#include "bench/fleet_publisher.h"
#include "bench/gate_log_watch.h"

namespace bench {

enum class Colour { kGreen, kYellow, kRed };

const char* colour_name(Colour colour);

// Whether `line` of a gate-sim's output is the command for `colour` to gate
// 1, the first of a sweep, as received.
bool is_first_gate_command(const std::string& line, Colour colour);

// Whether `line` of a gate-sim's output is gate 4's reply to a command for
// `colour` (its first, or one that repeats the command before).
bool is_last_gate_reply(const std::string& line, Colour colour);

// What one round of requests did, by controller; nothing where the deadline
// came first.
struct Round {
    // Just before each request was handed over.
    std::vector<WallTime> published;
    // The gate-sim's receipt of gate 1's command.
    std::vector<std::optional<WallTime>> commanded;
    // The gate-sim's reply of gate 4, once written.
    std::vector<std::optional<WallTime>> answered;
    std::size_t unanswered() const;
};

// Publishes one request for `colour` to every controller of `fleet` on the
// publisher's broker, one right after the other, and waits at most
// `patience` for the last gate of each to reply. `logs` follows the
// controllers' gate-sim logs, in the order of `fleet.controllers`.
Round request_everywhere(const Fleet& fleet, FleetPublisher& publisher, GateLogWatch& logs,
                         Colour colour, bool retain, std::chrono::seconds patience);

// The gate-sim logs of `fleet`, for a GateLogWatch.
std::vector<std::string> gate_sim_logs(const Fleet& fleet);

}  // namespace bench
