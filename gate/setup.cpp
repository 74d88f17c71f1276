// The controller's construction in given surroundings, start-up step and
// teardown. The constructors that build the real surroundings are in
// gate/real/real_constructors.cpp.
#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "tools/log_line.h"

BarrierGateControl::BarrierGateControl(const gate::ControllerSettings& settings,
                                       const std::map<int, std::string>& barrier_map,
                                       const std::string& init_light,
                                       std::unique_ptr<gate::OwnedEnvironment>&& real)
    : BarrierGateControl(settings, barrier_map, init_light, std::move(real), real->environment()) {}

// The caller supplies the environment, so there is no real one to own and real_ stays null.
BarrierGateControl::BarrierGateControl(nlohmann::json& config,
                                       const std::map<int, std::string>& barrier_map,
                                       const std::string& init_light,
                                       const gate::Environment& environment)
    : BarrierGateControl(gate::read_controller_settings(config), barrier_map, init_light, nullptr,
                         environment) {}

BarrierGateControl::BarrierGateControl(const gate::ControllerSettings& settings,
                                       const std::map<int, std::string>& barrier_map,
                                       const std::string& init_light,
                                       std::unique_ptr<gate::OwnedEnvironment>&& real,
                                       const gate::Environment& environment)
    : self_id_(settings.self_id),
      uart_name_(settings.uart),
      report_topic_(settings.report_topic),
      control_topic_(settings.control_topic),
      init_light_(init_light),
      barrier_map_(barrier_map),
      bus_options_(settings.bus),
      failsafe_(settings.failsafe),
      quiet_(settings.quiet),
      gate_status_topic_(settings.gate_status_topic),
      health_topic_(settings.health_topic),
      resume_colour_(settings.resume_colour),
      real_(std::move(real)),
      env_(environment),
      cmd_queue_(settings.bus.exchange) {
    {
        // Before the subscription: the broker sends the retained request
        // with it.
        gate::RequestHistory loaded = env_.state.load();
        tools::MutexLock lock(mutex_);
        history_ = std::move(loaded);
    }
    init();
}

void BarrierGateControl::init() {
    std::shared_ptr<gate::BusLink> bus = env_.bus.open(false);
    if (!bus) {
        // Its line is written; the polling loop tries again.
        tools::MutexLock lock(mutex_);
        cmd_queue_.bus_lost();
    }
    env_.broker.start(
        report_topic_, control_topic_,
        [this](const gate::ControlMessage& message) { on_control_message(message); },
        kLargestRequest);
    GateState commanded;
    {
        tools::MutexLock lock(mutex_);
        bus_ = std::move(bus);
        const std::optional<gate::Commanded>& kept = history_.commanded();
        if (resume_colour_ && kept) {
            current_gate_ = static_cast<GateState>(gate::command_value(kept->colour));
        } else {
            current_gate_ = cvt_gate_status(init_light_);
            if (resume_colour_) {
                history_.commanded(gate::Commanded{gate::colour_of_value(current_gate_),
                                                   gate::Commanded::By::kInitial});
            }
        }
        gate_control(0, current_gate_);
        commanded = current_gate_;
    }
    tools::LogLine(std::cerr) << "init gate_control ..........." << init_light_
                              << "current_gate_=" << static_cast<int>(commanded);
}

BarrierGateControl::~BarrierGateControl() {
    running_ = false;
    // After it no request can begin, so everything a request uses may go.
    env_.broker.stop();
}

// Only sets the flags and returns at once; the broker goes on until the destructor stops it.
void BarrierGateControl::stop() {
    stop_requested_ = true;
    running_ = false;
}
