#include "simulation/skip_rule.h"

namespace simulation {

void SkipRule::frame(int address, int value) {
    if (run_ > 0 && address == address_ && value == value_) {
        ++run_;
        return;
    }
    address_ = address;
    value_ = value;
    run_ = 1;
}

std::optional<std::string> SkipRule::skipped(const GateLine& said, int colour) const {
    const bool refusing = said.kind == GateLine::Kind::kSkippedRefusing;
    const long tries = 1L + (refusing ? max_refusals_ : max_resends_);
    const long sent = run_ > 0 && address_ == said.address && value_ == colour ? run_ : 0;
    if (sent >= tries) {
        return std::nullopt;
    }
    return "gate " + std::to_string(said.address) + " skipped as " +
           (refusing ? "refusing" : "silent") + " after " + std::to_string(sent) +
           " frame(s) of its command in a row, not the " + std::to_string(tries) + " of " +
           (refusing ? "max_refusals " + std::to_string(max_refusals_)
                     : "max_resends " + std::to_string(max_resends_)) +
           " and the first";
}

}  // namespace simulation
