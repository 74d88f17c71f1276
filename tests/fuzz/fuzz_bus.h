// What the controller's fuzz targets share: a controller in a scripted world
// (tests/support/scripted_world.h) whose broker side is the real client, so
// that requests take their whole road through it, on a bus that delivers the
// input's bytes at the moments the input names and keeps what the controller
// writes; and the check that everything it sent is whole command frames for
// its own gates. Each run depends on its input alone: no device, no sleep, no
// file. Any failure of the rig itself aborts: it is no finding.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "gate/real/real_environment.h"
#include "support/scripted_world.h"
#include "tools/bytes.h"

namespace fuzzbus {

using tools::Bytes;

// The gates on the bus, and the frame time-out of the controller's
// configuration (its default).
extern const std::map<int, std::string> kGates;
constexpr auto kFrameTimeout = std::chrono::milliseconds(20);
const char* const kSelfId = "ctl-1";
// The controller's control topic, on which the client hands it its requests.
const char* const kControlTopic = "fuzz/ctl-1/control";

// The fuzz target's surroundings of one controller: a scripted world whose
// broker side is the real client. One thread.
class FrameBus {
  public:
    // A controller for kGates and kSelfId on this bus, its initial colour red
    // (whose first command it has sent once this returns).
    std::unique_ptr<BarrierGateControl> controller(bool local_echo);

    // `bytes` become readable `after` the previous piece (or the start).
    void arrive(gate::Clock::duration after, const Bytes& bytes);
    // Runs the controller's polling loop until every piece has been read and
    // `quiet_time` has passed after the last one.
    void run(BarrierGateControl& controller, gate::Clock::duration quiet_time);

    // Everything the controller has written since the last call.
    Bytes take_written();

  private:
    testsupport::ScriptedWorld world_;
    gate::MqttBrokerSide broker_;
    testsupport::Moment last_arrival_ = testsupport::kStart;
    std::size_t frames_taken_ = 0;
};

// Writes "fuzz bus: " and `what` on standard error and aborts.
[[noreturn]] void fail(const char* what);

// Aborts, naming the first offence, unless `written` is a sequence of whole
// command frames, each for a gate of kGates, with a colour value from 0 to 3,
// whose addresses never fall: the queue repeats a gate or moves on to the
// next, and only a new colour starts again from the lowest gate, which these
// targets command at most once, right after the initial command to that gate.
void check_frames(const Bytes& written);

}  // namespace fuzzbus
