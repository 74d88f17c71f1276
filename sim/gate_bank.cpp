/*
 * Derives each status from the stored last command, so no timer is involved: a barrier counts as
 * settled when the same value is commanded again.
 */
#include "sim/gate_bank.h"

namespace gatesim {

namespace {

struct Motion {
    std::uint16_t moving;
    std::uint16_t settled;
};

Motion motion_for(std::uint16_t value) {
    switch (value) {
        case colour::kGreen:
            return {status::kOpening, status::kOpened};
        case colour::kYellow:
            return {status::kStopping, status::kStuddy};
        case colour::kRed:
            return {status::kClosing, status::kClosed};
        default:
            return {status::kInitilized, status::kInitilized};
    }
}

}  // namespace

std::uint16_t GateBank::command(unsigned char address, std::uint16_t value) {
    // Compared before the new value is stored. An empty entry equals no value, so a first red
    // answers 4, a second red 5, and a green after that 2.
    const bool repeated = last_value_[address] == value;
    last_value_[address] = value;
    const Motion motion = motion_for(value);
    return repeated ? motion.settled : motion.moving;
}

std::uint16_t GateBank::value(unsigned char address) const {
    return last_value_[address].value_or(0);
}

std::uint16_t GateBank::settled_status(unsigned char address) const {
    return motion_for(value(address)).settled;
}

void GateBank::forget(unsigned char address) {
    // Emptied and not set to 0, so that a repeat of the old colour counts as new.
    last_value_[address].reset();
}

}  // namespace gatesim
