// What the controller's fuzz targets share: a controller whose bus, clock,
// state file and systemd are the fuzz target's own (the broker side is the
// real client, so that requests take their whole road through it), a bus
// that delivers the input's bytes at the moments the input names and keeps
// what the controller writes, and the check that everything it sent is
// whole command frames for its own gates. Each run depends on its input
// alone: no device, no sleep, no file. Any failure of the rig itself aborts:
// it is no finding.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "gate/real_environment.h"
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

// The fuzz target's surroundings of one controller. One thread.
class FrameBus : public gate::BusDevice,
                 public gate::BusLink,
                 public gate::StateStore,
                 public gate::LoopClock,
                 public gate::ServiceManager {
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

    std::shared_ptr<gate::BusLink> open(bool quiet) override;
    gate::LinkRead read_waiting(unsigned char* buffer, std::size_t size) override;
    int write_frame(const unsigned char* data, std::size_t size) override;
    void close() override {}
    gate::RequestHistory load() override { return gate::RequestHistory(); }
    void save(const std::string&) override {}
    gate::Clock::time_point now() override { return now_; }
    void pause(gate::Clock::duration pause, gate::Clock::time_point next_deadline) override;
    bool enabled() const override { return false; }
    void ready() override {}
    void keep_alive(gate::Clock::time_point) override {}
    bool status_due(gate::Clock::time_point) override { return false; }
    void status(const std::string&) override {}

  private:
    struct Piece {
        gate::Clock::time_point at;
        Bytes bytes;
    };

    gate::MqttBrokerSide broker_;
    gate::Clock::time_point now_{};
    gate::Clock::time_point last_arrival_{};
    gate::Clock::time_point end_{};
    std::deque<Piece> pieces_;
    Bytes written_;
    BarrierGateControl* running_ = nullptr;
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
