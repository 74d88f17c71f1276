// simulation::SweepRule: the order of a sweep, as the issues state it: a
// sweep commands every gate in ascending address; the same colour again
// while its sweep is under way does not restart the sweep, and on an idle bus
// it sweeps again from the lowest address. Seen from the wire:
// - from the start of a sweep (a new colour, a new bus device, a new
//   controller) until the highest gate's frame has gone out, no frame goes to
//   a lower address than the one before it (the queue repeats a gate or moves
//   on; retries and refreshes wait for the end of the sweep);
// - once the highest gate's status reply is known to have been taken (it
//   came alone, far from any other bytes), the sweep is over, and the same
//   colour again makes the next frame one for the lowest gate, unless a
//   frame went out meanwhile (a retry or a refresh sweep began), or a late reply of that gate to a
//   frame of the colour acknowledged it first (then the next gate up may come first, and so on).
//   Where the rule cannot tell (a reply that may or may not have been taken), it stops following
//   the sweep until the next one begins.
// Owned by the checker; one thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

class SweepRule {
  public:
    explicit SweepRule(const std::map<int, std::string>& gates);

    // A sweep begins at `now`.
    void began(Time now);
    // The bus device is gone: the sweep is dropped.
    void stopped() { known_ = false; }
    // The colour commanded is commanded again at `now`.
    // With an exchange under way, the rule cannot tell whether it is the
    // sweep's last or a retry's.
    void same_colour_again(Time now, bool exchange_under_way);
    // A frame for `address`: what it broke, if anything.
    std::optional<std::string> frame(int address);
    // A status reply from `address`, the gate whose exchange is under way,
    // has arrived; it is then found to have been taken by the loop, or not
    // known to.
    void status_reply(int address);
    void status_reply_settled(int address, bool taken);
    // A status reply of gate `address` that the controller may take as its
    // own answered a frame of the colour commanded.
    void late_status_reply(int address);

  private:
    std::set<int> addresses_;
    const int lowest_;
    const int highest_;
    bool known_ = false;  // the sweep's progress is followed
    Time began_at_{};
    int last_ = 0;  // the address of its last frame
    bool reached_highest_ = false;
    bool settling_ = false;  // the highest gate's reply, taken or not
    bool over_ = false;
    bool again_from_lowest_ = false;
    int first_due_ = 0;  // the gate the sweep begun again must go to first
};

}  // namespace simulation
