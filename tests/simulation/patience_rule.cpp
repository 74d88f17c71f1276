/*
 * Compares what the client does with what LinkFacts derives from the network: a shut must fall
 * within 1 ms of the moment an awaited answer became overdue, and past that margin a link still
 * open is told as well.
 */
#include "simulation/patience_rule.h"

namespace simulation {

namespace {

// The client acts on the moment itself; this covers the rounding of a
// simulated moment, no more.
constexpr Duration kTolerance = std::chrono::milliseconds(1);

}  // namespace

std::optional<std::string> PatienceRule::shut(Time now, const LinkFacts& link) const {
    const std::optional<Time> due = link.give_up_due();
    if (!due) {
        return "the client shut its connection with no answer awaited";
    }
    // With an answer overdue at 10.000 s, shuts from 9.999 s to 10.001 s pass.
    if (now < *due - kTolerance || now > *due + kTolerance) {
        return "the client shut its connection " + seconds_text(now - *due) +
               " from the moment its awaited answer was overdue";
    }
    return std::nullopt;
}

std::optional<std::string> PatienceRule::overdue(Time now, const LinkFacts& link) const {
    const std::optional<Time> due = link.give_up_due();
    // The bound is the upper one of shut(), so a pass and a late shut agree on what is too late.
    if (!due || now <= *due + kTolerance) {
        return std::nullopt;
    }
    return "the client still waits for an answer overdue for " + seconds_text(now - *due);
}

std::optional<std::string> PatienceRule::presence(Time now, bool present,
                                                  const LinkFacts& link) const {
    if (present == link.present(now)) {
        return std::nullopt;
    }
    return std::string("the controller was told the broker is ") +
           (present ? "present" : "not present") + " while the network says otherwise";
}

}  // namespace simulation
