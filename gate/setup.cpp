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
    : self_id_(config["self_id"].get<std::string>()),
      uart_name_(config["uart"].get<std::string>()),
      report_topic_(config["report_topic"].get<std::string>()),
      control_topic_(config["control_topic"].get<std::string>()),
      init_light_(init_light),
      barrier_map_(barrier_map),
      bus_options_(gate::read_bus_options(config)) {
    init();
}

BarrierGateControl::BarrierGateControl(nlohmann::json& config,
                                       const std::map<int, std::string>& barrier_map)
    : BarrierGateControl(config, barrier_map, kNoInitLight) {}

void BarrierGateControl::init() {
    uart_ = std::make_shared<kelvo::Uart>(uart_name_.c_str());
    uart_->setOpt(gate::kBusBaud, gate::kBusDataBits, gate::kBusParity, gate::kBusStopBits);
    report_pub_ =
        std::make_shared<mqtt_dataio::publisher<std::vector<unsigned char>>>(report_topic_);
    control_sub_ = std::make_shared<mqtt_dataio::subscriber<std::vector<unsigned char>>>(
        control_topic_, std::function<void(const std::vector<unsigned char>&)>(std::bind(
                            &BarrierGateControl::on_control_request, this, std::placeholders::_1)));
    GateState commanded;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    running_ = false;
}
