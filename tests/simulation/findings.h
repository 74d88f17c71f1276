// The faults of the controller that the simulation found and that are still
// open, each with the check it breaks. While a constant is true, that check
// lets the fault pass, so that everything else stays checked; set it false
// to see the fault again. Constants; any thread.
#pragma once

namespace simulation::findings {

// A controller knows nothing of the frames that the one before it (killed
// or stopped) sent: a slow gate's late answer to such a frame, coming while
// the new controller's first exchange with that gate is under way, is taken
// for its answer, also when the two frames carry different colours. Seen as
// seed 51427 (check_reply_address true, late_reply_ms 897): frame 190
// (green) to gate 40 at 287.982606 s, the controller killed and started again
// at 288.514887 s, frame 196 (red) to gate 40 at 288.683479 s, gate 40's
// answer to frame 190 at 288.960640 s, taken for red's; the next frame goes
// out at 288.965062 s (WireRule). From then on the controller counts one
// frame of that gate fewer than the gate has to answer, so each later reply
// of the gate may be taken for the answer to its next frame, until the gate
// answers a frame before the next one goes out. While true, such a reply
// counts as the answer of the exchange under way, and as a reply to the
// colour that exchange commanded (AckRule).
constexpr bool kLateReplyToAFrameBeforeARestart = true;

}  // namespace simulation::findings
