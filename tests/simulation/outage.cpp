#include "simulation/outage.h"

namespace simulation {

OutageModel::OutageModel(Duration after, bool ten_second_rule, Time start)
    : after_(after), ten_second_rule_(ten_second_rule), outage_since_(start) {}

void OutageModel::settle(Time now) {
    if (!in_outage_ || !present_) {
        return;
    }
    if (!ten_second_rule_ || now >= present_since_ + kPresentToEnd) {
        in_outage_ = false;
        fired_ = false;
    }
}

void OutageModel::presence(Time now, bool present) {
    settle(now);
    if (present == present_) {
        return;
    }
    present_ = present;
    if (present) {
        present_since_ = now;
        settle(now);
    } else if (!in_outage_) {
        in_outage_ = true;
        outage_since_ = now;
    }
}

std::optional<Time> OutageModel::failsafe_due() const {
    if (!in_outage_ || fired_) {
        return std::nullopt;
    }
    const Time due = outage_since_ + after_;
    if (present_ && (!ten_second_rule_ || present_since_ + kPresentToEnd <= due)) {
        return std::nullopt;  // the outage ends first
    }
    return due;
}

void OutageModel::fired(Time now) {
    settle(now);
    fired_ = true;
}

}  // namespace simulation
