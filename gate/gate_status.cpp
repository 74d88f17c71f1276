#include "gate/gate_status.h"

#include <algorithm>
#include <cctype>

namespace gate {

namespace {

// Indexed by status code. The spellings are the gates' own and are relied on
// by whoever reads the log: keep them.
const char* const kStatusTexts[] = {
    "unknown",      "initilized",    "opening",          "opened",   "closing",
    "closed",       "close_blocked", "open_blocked",     "stopping", "studdy",
    "system_reset", "reset_needed",  "remote_always_on",
};

constexpr unsigned kStatusTextCount = sizeof kStatusTexts / sizeof kStatusTexts[0];

}  // namespace

BarrierGateControl::GateState state_from_text(const std::string& text) {
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (folded == "red") {
        return BarrierGateControl::GATE_RED;
    }
    if (folded == "green") {
        return BarrierGateControl::GATE_GREEN;
    }
    if (folded == "yellow") {
        return BarrierGateControl::GATE_YELLOW;
    }
    return BarrierGateControl::GATE_UNKNOWN;
}

std::string state_text(int state) {
    switch (state) {
        case BarrierGateControl::GATE_GREEN:
            return "green";
        case BarrierGateControl::GATE_YELLOW:
            return "yellow";
        case BarrierGateControl::GATE_RED:
            return "red";
        default:
            return "unknown";
    }
}

std::string status_code_text(unsigned short code) {
    return code < kStatusTextCount ? kStatusTexts[code] : "unknown";
}

}  // namespace gate
