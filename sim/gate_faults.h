// The faults set on each gate while the simulator runs, from the command line
// and from the commands on standard input: silent (no answer, no change), a
// refusing gate (answers with kRefusalFunction and keeps its colour), a reply
// delay of its own with a random part on top, a gate powered off until a
// given moment (silent till then), a half-duplex gate (deaf while it is busy
// answering) and a fixed address in its replies. Owns these settings, and the
// moment each gate is busy answering until, for every address; one thread
// only.
#pragma once

#include <array>

#include "sim/clock.h"
#include "sim/gate_list.h"

namespace gatesim {

class GateFaults {
  public:
    // `silent` gates never answer, `half_duplex` ones are deaf while busy
    // answering; every gate answers `reply_delay` late and up to
    // `reply_jitter` later again.
    GateFaults(const GateSet& silent, const GateSet& half_duplex, Duration reply_delay,
               Duration reply_jitter);

    void set_silent(unsigned address, bool on);
    void set_refusing(unsigned address, bool on);
    void set_half_duplex(unsigned address, bool on);
    void set_reply_delay(unsigned address, Duration delay);
    void set_reply_jitter(unsigned address, Duration jitter);
    // The address that the gate's replies carry; its own by default.
    void set_reply_address(unsigned address, unsigned char reply_address);
    // Silent until `until`.
    void power_off(unsigned address, TimePoint until);
    // The gate answers a command heard now: busy until the last byte of its
    // reply goes out at `until`.
    void answering(unsigned address, TimePoint until) { answering_until_[address] = until; }

    // True when a command reaching the gate at `when` is heard: the gate is
    // neither silent nor powered off then.
    bool hears(unsigned address, TimePoint when) const;
    // True when a half-duplex gate is busy answering as a frame begins to
    // reach it at `begun`: it misses that frame.
    bool deaf(unsigned address, TimePoint begun) const;
    bool refuses(unsigned address) const { return refusing_.test(address); }
    // The gate's reply delay and `draw` (from 0 to 1) of its random part.
    Duration reply_delay(unsigned address, double draw) const;
    unsigned char reply_address(unsigned address) const { return reply_address_[address]; }

  private:
    GateSet silent_;
    GateSet refusing_;
    GateSet half_duplex_;
    std::array<Duration, kHighestAddress + 1> reply_delay_;
    std::array<Duration, kHighestAddress + 1> reply_jitter_;
    std::array<unsigned char, kHighestAddress + 1> reply_address_;
    std::array<TimePoint, kHighestAddress + 1> powered_from_{};
    std::array<TimePoint, kHighestAddress + 1> answering_until_{};
};

}  // namespace gatesim
