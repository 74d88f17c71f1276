// The faults of the controller that the simulation found and that are still
// open, each with the check it breaks. While a constant is true, that check
// lets the fault pass, so that everything else stays checked; set it false
// to see the fault again. Constants; any thread.
#pragma once

namespace simulation::findings {

// A control request that arrives right after a gate's late reply has come
// in, before the polling loop has read it, sends its first frame at once,
// less than t3.5 after the reply. When that frame is a resend of the command
// the late reply answers, the loop then reads the reply as begun after the
// frame and takes it as the frame's answer, and writes the next gate's frame
// while the gate may still be answering the resend. Seen as seed 12420
// (check_reply_address true): the late reply of gate 34 to frame 153 has its
// last byte at 156.848681 s, the request's frame 160 to gate 34 goes out at
// 156.848788 s, and frame 161 to gate 145 at 156.853132 s, while gate 34's
// exchange is under way (WireRule). While true, such a frame counts as
// answered by that reply.
constexpr bool kUnreadReplyTakenForTheNextFrame = true;

}  // namespace simulation::findings
