// Control requests from the broker: a new colour for every gate.
#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "tools/log_line.h"

void BarrierGateControl::on_control_request(const std::vector<unsigned char>& payload) {
    try {
        nlohmann::json request = nlohmann::json::parse(payload.begin(), payload.end());
        tools::LogLine(std::cout) << "recv control request: " << request.dump();
        nlohmann::json& id = request["id"];
        if (id != nlohmann::json(self_id_)) {
            tools::LogLine(std::cerr)
                << "invalid id: " << id << ", self id: " << self_id_ << ", ignore";
            return;
        }
        const GateState requested = cvt_gate_status(request["status"].get<std::string>());
        std::lock_guard<std::mutex> lock(mutex_);
        gate_control(0, requested);
        tools::LogLine(std::cout) << "change traffic light status from: "
                                  << cvt_gate_status(current_gate_) << " to "
                                  << cvt_gate_status(requested);
        current_gate_ = requested;
    } catch (const std::exception& e) {
        // A bad request must never reach the MQTT client's network thread.
        tools::LogLine(std::cerr) << "drop control request: " << e.what();
    }
}
