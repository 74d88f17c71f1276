// The controller's construction, start-up step and teardown.
#include <functional>

#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "gate/bus_timing.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "tools/log_line.h"
#include "uart/uart.h"

namespace {
const char* const kNoInitLight = "off";
}  // namespace

BarrierGateControl::BarrierGateControl(nlohmann::json& config,
                                       const std::map<int, std::string>& barrier_map,
                                       const std::string& init_light)
    : BarrierGateControl(gate::read_controller_settings(config), barrier_map, init_light) {}

BarrierGateControl::BarrierGateControl(const gate::ControllerSettings& settings,
                                       const std::map<int, std::string>& barrier_map,
                                       const std::string& init_light)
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
      cmd_queue_(settings.bus.exchange),
      state_file_(gate::kStateFilePath) {
    {
        // Before the subscription: the broker sends the retained request
        // with it.
        gate::RequestHistory loaded = state_file_.load();
        tools::MutexLock lock(mutex_);
        history_ = std::move(loaded);
        saved_changes_ = history_.changes();
    }
    init();
}

BarrierGateControl::BarrierGateControl(nlohmann::json& config,
                                       const std::map<int, std::string>& barrier_map)
    : BarrierGateControl(config, barrier_map, kNoInitLight) {}

void BarrierGateControl::init() {
    uart_ = std::make_shared<kelvo::Uart>(uart_name_.c_str());
    uart_->setOpt(gate::kBusBaud, gate::kBusDataBits, gate::kBusParity, gate::kBusStopBits);
    if (uart_->getFd() < 0) {
        // Its line is written; the polling loop tries again.
        tools::MutexLock lock(mutex_);
        port_lost_ = true;
        cmd_queue_.bus_lost();
        reopen_.lost(gate::Clock::now());
    }
    report_pub_ =
        std::make_shared<mqtt_dataio::publisher<std::vector<unsigned char>>>(report_topic_);
    control_sub_ = std::make_shared<mqtt_dataio::subscriber<std::vector<unsigned char>>>(
        control_topic_, mqtt_dataio::with_flags,
        [this](const std::vector<unsigned char>& payload, const mqtt_dataio::message_flags& flags) {
            on_control_message(payload, flags);
        },
        kLargestRequest);
    GateState commanded;
    {
        tools::MutexLock lock(mutex_);
        current_gate_ = cvt_gate_status(init_light_);
        gate_control(0, current_gate_);
        commanded = current_gate_;
    }
    tools::LogLine(std::cerr) << "init gate_control ..........." << init_light_
                              << "current_gate_=" << static_cast<int>(commanded);
}

BarrierGateControl::~BarrierGateControl() {
    running_ = false;
    // Unregistering waits for a request under way; after it none can begin,
    // so everything a request uses may go.
    control_sub_.reset();
}

void BarrierGateControl::stop() {
    stop_requested_ = true;
    running_ = false;
}
