/*
 * Stores independent settings per address, which hears combines for the silent and powered-off
 * cases. Turning silence off does not end a power-off that is still running.
 */
#include "sim/gate_faults.h"

namespace gatesim {

GateFaults::GateFaults(const GateSet& silent, Duration reply_delay) : silent_(silent) {
    reply_delay_.fill(reply_delay);
}

void GateFaults::set_silent(unsigned address, bool on) {
    silent_.set(address, on);
}

void GateFaults::set_refusing(unsigned address, bool on) {
    refusing_.set(address, on);
}

void GateFaults::set_reply_delay(unsigned address, Duration delay) {
    reply_delay_[address] = delay;
}

void GateFaults::power_off(unsigned address, TimePoint until) {
    // A later call replaces the moment, even with an earlier one.
    powered_from_[address] = until;
}

bool GateFaults::hears(unsigned address, TimePoint when) const {
    return !silent_.test(address) && when >= powered_from_[address];
}

}  // namespace gatesim
