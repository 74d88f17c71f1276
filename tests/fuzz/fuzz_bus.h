// What the controller's fuzz targets share: a gate bus that the controller
// writes its frames to and that gives them back, a controller on it, and the
// check that everything it sent is whole command frames for its own gates.
//
// The bus is a named pipe in a fresh temporary directory rather than a
// pseudo-terminal: the controller opens it as its serial device (the
// terminal setup fails and says so, writes work), and a pipe's bytes can be
// read back as soon as write() has returned, so that each run depends on its
// input alone. Any failure of the bus itself aborts: it is no finding.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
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

class FrameBus {
  public:
    FrameBus();
    ~FrameBus();
    FrameBus(const FrameBus&) = delete;
    FrameBus& operator=(const FrameBus&) = delete;

    // A controller for kGates and kSelfId on this bus, its initial colour red
    // (whose first command it has sent once this returns).
    std::unique_ptr<BarrierGateControl> controller(bool local_echo);

    // Everything the controller has written since the last call.
    Bytes take_written();

  private:
    std::string dir_;
    std::string path_;
    int read_fd_ = -1;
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
