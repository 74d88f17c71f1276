/*
 * Drives one controller through scripted time and judges the bytes it sends. Pieces of input are
 * put on a timeline by arrive, run lets the controller work through them, and take_written hands
 * over the new output for check_frames. The arrival time and the count of frames already taken
 * carry over from call to call, so a FrameBus serves one controller and one input.
 */
#include "fuzz_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gate/command_frame.h"
#include "support/gate_frames.h"

namespace fuzzbus {

const std::map<int, std::string> kGates = {{1, "1"}, {2, "2"}, {3, "3"}};

namespace {
constexpr int kHighestColour = gate::command_value(gate::Colour::kRed);
}  // namespace

void fail(const char* what) {
    std::fprintf(stderr, "fuzz bus: %s\n", what);
    std::abort();
}

std::unique_ptr<BarrierGateControl> FrameBus::controller(bool local_echo) {
    // 3600000 ms is an hour, the longest response time-out the options accept.
    nlohmann::json config = {{"self_id", kSelfId},
                             {"uart", "fuzz-bus"},
                             {"report_topic", "fuzz/ctl-1/status"},
                             {"control_topic", kControlTopic},
                             {"local_echo", local_echo},
                             {"quiet", true},
                             // No resend by time: only the input moves the queue.
                             {"response_timeout_ms", 3600000}};
    return std::make_unique<BarrierGateControl>(config, kGates, "red", world_.environment(broker_));
}

void FrameBus::arrive(gate::Clock::duration after, const Bytes& bytes) {
    // Pauses add up: pieces after 0, 5 and 5 ms arrive 0, 5 and 10 ms from the start.
    last_arrival_ += after;
    world_.bus().arrive(last_arrival_, bytes);
}

void FrameBus::run(BarrierGateControl& controller, gate::Clock::duration quiet_time) {
    // The quiet time counts from the later of the two moments: the clock may already be past the
    // last arrival, or no piece may have been given at all.
    world_.run(controller, std::max(last_arrival_, world_.now()) + quiet_time);
}

Bytes FrameBus::take_written() {
    Bytes written;
    const std::vector<testsupport::Written>& frames = world_.bus().written();
    // The index is a member, so a second call starts behind the frames of the first. The first
    // call includes the initial red command.
    for (; frames_taken_ < frames.size(); ++frames_taken_) {
        const Bytes& frame = frames[frames_taken_].frame;
        written.insert(written.end(), frame.begin(), frame.end());
    }
    return written;
}

void check_frames(const Bytes& written) {
    // Whole frames only, which also keeps the reads at offset 5 below inside the buffer. Empty
    // output passes.
    if (written.size() % gate::kCommandFrameSize != 0) {
        fail("the controller wrote a partial frame");
    }
    int previous = 0;
    for (std::size_t at = 0; at < written.size(); at += gate::kCommandFrameSize) {
        const int address = written[at];
        const int value = written[at + 5];
        // The frame is rebuilt from its own address and value, so a difference can only lie in the
        // fixed bytes or the checksum. 01 06 05 05 00 03 D9 06 gives gate 1, value 3.
        const Bytes expected = testsupport::command(address, value);
        if (!std::equal(expected.begin(), expected.end(), written.data() + at)) {
            fail("the controller wrote something other than a command frame");
        }
        if (kGates.count(address) == 0) {
            fail("the controller commanded a gate that is not on its bus");
        }
        if (value > kHighestColour) {
            fail("the controller commanded a value that is no colour");
        }
        // An equal address is a resend and passes; 1, 1, 2 is fine, 1, 2, 1 is not. The starting 0
        // lies below every gate.
        if (address < previous) {
            fail("the controller went back to a lower gate");
        }
        previous = address;
    }
}

}  // namespace fuzzbus
