// simulation::World: one simulated run of the controller core. It builds the
// controller (BarrierGateControl, as the service does) on the simulated bus
// and gates, the simulated broker, its own clock, state file and service
// manager, all in the one thread that calls run(), plays the scenario's
// schedule on the timeline and has every rule checked as it goes.
//
// The clock: each pause of the polling loop moves the time to the earliest
// moment the controller names (or, when it names none ahead, by the pause
// itself, as a real loop sleeps), or to the next event of the world if that
// comes first, plus a wake-up slack drawn from the seed; the world's events
// up to then happen, the broker handing over control messages among them.
// A restart ends the running controller (killed: nothing of its end reaches
// the world; stopped: its orderly end), lets the world go on without one for
// the downtime and builds a new one on the same world and state file. The
// run ends at the first quiet moment of the bus (300 ms without a byte) after
// its length, at most 10 s later, with the end's checks, and an orderly end.
//
// Everything the controller writes on standard output and standard error
// goes to the checker while run() runs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gate/barrier_gate_control.h"
#include "simulation/checker.h"
#include "simulation/random.h"
#include "simulation/sim_broker.h"
#include "simulation/sim_bus.h"
#include "simulation/sim_client.h"
#include "simulation/sim_store.h"
#include "simulation/timeline.h"

namespace simulation {

class World : public gate::LoopClock, public gate::ServiceManager {
  public:
    // `trace`: what the run does on standard error.
    World(const Scenario& scenario, bool trace);
    ~World() override;

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Runs the scenario to its end, or to the first rule broken: that one.
    std::optional<Checker::Failure> run();

    Time now() override { return timeline_.now(); }
    void pause(Duration pause, Time next_deadline) override;

    bool enabled() const override { return true; }
    void ready() override {}
    void keep_alive(Time) override {}
    bool status_due(Time now) override;
    void status(const std::string& text) override;

  private:
    void schedule();
    void schedule(const Request& request, Time at);
    void schedule(const Flood& flood, Time at);
    void schedule(const GateFault& fault, Time at, std::uint64_t id);
    void schedule(const Unplug& unplug, Time at);
    void schedule(const BrokerFault& fault, Time at);
    void schedule(const Restart& restart, Time at);
    void schedule(const StoreFault& fault, Time at);
    void start_controller();
    void end_controller();
    // The run's length is over and the bus quiet, or has been for long.
    bool over(Time now) const;
    EndState end_state() const;
    bool halted() const { return restart_.has_value() || checker_.failure().has_value(); }

    const Scenario& scenario_;
    const Time start_;
    const Time end_;
    Timeline timeline_;
    Checker checker_;
    Random client_seeds_;
    Random slack_;
    Random lateness_;
    SimBus bus_;
    SimBroker broker_;
    SimStore store_;
    SimClient client_;
    std::string status_line_;
    Time last_status_look_{};
    std::unique_ptr<BarrierGateControl> controller_;
    std::optional<Restart> restart_;  // due: the running controller ends
    bool dead_ = false;
    bool finished_ = false;
};

}  // namespace simulation
