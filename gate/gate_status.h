// Texts of the controller's two vocabularies: the commanded colour
// (BarrierGateControl::GateState) and the 16-bit gate status code. Pure
// functions behind the cvt_gate_status members; any thread may call them.
#pragma once

#include <string>

#include "gate/barrier_gate_control.h"

namespace gate {

// Folds ASCII letters to lower case, then "red", "green" and "yellow" match as
// a whole; every other text (blanks around a word included) is GATE_UNKNOWN.
BarrierGateControl::GateState state_from_text(const std::string& text);

// 1 "green", 2 "yellow", 3 "red"; every other value "unknown".
std::string state_text(int state);

// Codes 1 to 12 have fixed texts; 0 and codes above 12 are "unknown".
std::string status_code_text(unsigned short code);

}  // namespace gate
