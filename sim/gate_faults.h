// The faults set on each gate while the simulator runs, from the command line
// and from the commands on standard input: silent (no answer, no change), a
// refusing gate (answers with kRefusalFunction and keeps its colour), a reply
// delay of its own, and a gate powered off until a given moment (silent till
// then). Owns these settings for every address; one thread only.
#pragma once

#include <array>

#include "sim/clock.h"
#include "sim/gate_list.h"

namespace gatesim {

class GateFaults {
  public:
    // `silent` gates never answer; every gate answers `reply_delay` late.
    GateFaults(const GateSet& silent, Duration reply_delay);

    void set_silent(unsigned address, bool on);
    void set_refusing(unsigned address, bool on);
    void set_reply_delay(unsigned address, Duration delay);
    // Silent until `until`.
    void power_off(unsigned address, TimePoint until);

    // True when a command reaching the gate at `when` is heard: the gate is
    // neither silent nor powered off then.
    bool hears(unsigned address, TimePoint when) const;
    bool refuses(unsigned address) const { return refusing_.test(address); }
    Duration reply_delay(unsigned address) const { return reply_delay_[address]; }

  private:
    GateSet silent_;
    GateSet refusing_;
    std::array<Duration, kHighestAddress + 1> reply_delay_;
    std::array<TimePoint, kHighestAddress + 1> powered_from_{};
};

}  // namespace gatesim
