// The faults of the controller that the simulation found and that are still
// open, each with the check it breaks. While a constant is true, that check
// lets the fault pass, so that everything else stays checked; set it false
// to see the fault again.
#pragma once

namespace simulation::findings {

// A late reply from a gate, the answer to an earlier command, that comes
// during the exchange of a later command to the same gate is taken as the
// later command's answer (a Modbus reply names no command). Seen as:
// - seed 1120: a control request that arrives while the polling loop gathers
//   such a reply (its last byte read less than t3.5 before) sends its first
//   frame at once; the loop then takes the late reply as that frame's answer
//   and writes the next gate's frame while the first gate's exchange is under
//   way (WireRule);
// - seed 37797: the gate's message keeps the earlier command's status code
//   ("closing" under a yellow command) and, with refresh_s 0, nothing
//   corrects it (the per-gate messages at the end).
constexpr bool kLateReplyTakenForTheNextCommand = true;

}  // namespace simulation::findings
