/*
 * Keeps a setting per gate address for each fault; setters overwrite it, and queries combine it
 * with a moment or draw supplied by the caller. Addresses index the arrays directly, so they must
 * not exceed kHighestAddress.
 */
#include "sim/gate_faults.h"

namespace gatesim {

GateFaults::GateFaults(const GateSet& silent, const GateSet& half_duplex, Duration reply_delay,
                       Duration reply_jitter)
    : silent_(silent), half_duplex_(half_duplex) {
    reply_delay_.fill(reply_delay);
    reply_jitter_.fill(reply_jitter);
    for (unsigned address = 0; address <= kHighestAddress; ++address) {
        reply_address_[address] = static_cast<unsigned char>(address);
    }
}

void GateFaults::set_silent(unsigned address, bool on) {
    silent_.set(address, on);
}

void GateFaults::set_refusing(unsigned address, bool on) {
    refusing_.set(address, on);
}

void GateFaults::set_half_duplex(unsigned address, bool on) {
    half_duplex_.set(address, on);
}

void GateFaults::set_reply_delay(unsigned address, Duration delay) {
    reply_delay_[address] = delay;
}

void GateFaults::set_reply_jitter(unsigned address, Duration jitter) {
    reply_jitter_[address] = jitter;
}

void GateFaults::set_reply_address(unsigned address, unsigned char reply_address) {
    reply_address_[address] = reply_address;
}

void GateFaults::power_off(unsigned address, TimePoint until) {
    powered_from_[address] = until;
}

bool GateFaults::hears(unsigned address, TimePoint when) const {
    // A gate powered off until t hears again at exactly t.
    return !silent_.test(address) && when >= powered_from_[address];
}

bool GateFaults::deaf(unsigned address, TimePoint begun) const {
    // The frame's beginning decides: one that begins exactly when the reply ends is not missed.
    return half_duplex_.test(address) && begun < answering_until_[address];
}

Duration GateFaults::reply_delay(unsigned address, double draw) const {
    // A delay of 20 ms, a jitter of 10 ms and a draw of 0.25 give 22.5 ms; the cast drops
    // fractions of a nanosecond.
    return reply_delay_[address] +
           std::chrono::duration_cast<Duration>(reply_jitter_[address] * draw);
}

}  // namespace gatesim
