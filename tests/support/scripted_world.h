// A controller's whole surroundings on simulated time, so that a test runs
// the real polling loop as a script of events in and frames and lines out,
// with no device, no broker, no file and no sleep: the scripted bus
// (tests/support/scripted_bus.h), the recording broker side
// (tests/support/recording_broker.h), a state store in memory, a service
// manager that nobody listens to, and the clock of the loop.
//
// The clock moves only in the loop's pauses: straight to the moment the loop
// names as its next deadline, or to the next bytes on the bus or message of
// the broker when those come first (they are never overshot). A deadline
// already past (something held back) moves it by the pause, as the real
// clock's sleep would. A run ends at the first pause that would move past its
// end: the world stops the controller there.
//
// Owns all of them; the controller built on environment() must not outlive
// the world. One thread: the test's, which also runs the controller's loop.
#pragma once

#include <string>

#include "gate/barrier_gate_control.h"
#include "gate/environment.h"
#include "support/recording_broker.h"
#include "support/scripted_bus.h"

namespace testsupport {

// The state file's text, in memory, written at each offer: a controller
// built after another one in the same world loads what that one offered.
class MemoryState : public gate::StateStore {
  public:
    // The history in the text last offered; none before.
    gate::RequestHistory load() override;
    void offer(gate::RequestHistory record) override { text_ = record.to_state(); }
    void finish() override {}
    bool failing() const override { return false; }  // memory never fails

  private:
    std::string text_;
};

class SilentManager : public gate::ServiceManager {
  public:
    bool enabled() const override { return false; }
    void ready() override {}
    void keep_alive(gate::Clock::time_point) override {}
    bool status_due(gate::Clock::time_point) override { return false; }
    void status(const std::string&) override {}
};

class ScriptedWorld : public gate::LoopClock {
  public:
    ScriptedWorld() = default;
    ScriptedWorld(const ScriptedWorld&) = delete;
    ScriptedWorld& operator=(const ScriptedWorld&) = delete;

    ScriptedBus& bus() { return bus_; }
    const ScriptedBus& bus() const { return bus_; }
    RecordingBroker& broker() { return broker_; }
    const RecordingBroker& broker() const { return broker_; }

    // The surroundings for a controller; the second with the broker side
    // given instead of the recording one.
    gate::Environment environment() { return environment(broker_); }
    gate::Environment environment(gate::BrokerSide& broker);

    // Runs `controller`'s polling loop until the world would move past `end`.
    void run(BarrierGateControl& controller, Moment end);

    Moment now() override { return time_.now(); }
    void pause(gate::Clock::duration pause, Moment next_deadline) override;

  private:
    SimulatedTime time_;
    ScriptedBus bus_{time_};
    RecordingBroker broker_{time_};
    MemoryState state_;
    SilentManager manager_;
    Moment end_{};
    BarrierGateControl* running_ = nullptr;
};

}  // namespace testsupport
