// simulation::ViewRule: the per-gate messages as the controller publishes
// them (each publish on a gate's topic while its connection is up), as the
// operator's issue states them:
// - within one connection, a gate's message follows its last one by at least
//   1 s when only its counters differ, by at least 100 ms otherwise;
// - a change of a counter is published within about a second: its "skips"
//   never exceed the skip lines the controller wrote for the gate and reach
//   each count of them, and its "refusals" reach each count of the refusals
//   the wire shows it certainly took (a refusal from the gate whose exchange
//   was awaited, far from any other bytes), within 1 s and the loop's slack
//   of the count, or of the connection when the count came before it, while
//   a connection is up.
// Counts start again with each controller. Owned by the checker; one thread.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

class ViewRule {
  public:
    // `slack`: how late the loop may wake.
    explicit ViewRule(Duration slack) : slack_(slack) {}

    void controller_started();
    void broker_up(Time now);
    void broker_down() { up_ = false; }
    // The controller skipped gate `address` at `now`.
    void skipped(Time now, int address);
    // A refusal from gate `address` while its exchange was awaited is on the
    // wire; later: whether the loop certainly took it.
    void refusal_on_wire(int address) { refusal_ = address; }
    void reply_settled(Time now, int address, bool taken);
    // A message of gate `address`: what it broke, if anything.
    std::optional<std::string> published(Time now, int address, const std::string& text);
    // A count not published in time, if one is.
    std::optional<std::string> overdue(Time now) const;

  private:
    // The counts of one counter of one gate that messages have yet to
    // show, oldest first, each with the moment it was reached (or the
    // connection came up).
    struct Counter {
        unsigned long value = 0;
        unsigned long shown = 0;  // by the last message
        std::deque<std::pair<Time, unsigned long>> unshown;
    };
    struct Sent {
        Time at;
        std::string state;  // the message without its counters' values
    };

    void count(Time now, Counter& counter);
    static void shown(Counter& counter, unsigned long value);
    std::optional<std::string> paced(Time now, int address, const std::string& state) const;

    const Duration slack_;
    bool up_ = false;
    std::map<int, Counter> skips_;
    std::map<int, Counter> refusals_;
    std::optional<int> refusal_;
    std::map<int, Sent> last_;  // of the connection
};

}  // namespace simulation
