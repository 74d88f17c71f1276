// The constructors of BarrierGateControl that build the controller's real
// surroundings (gate::RealEnvironment) and hand them over to it.
#include <nlohmann/json.hpp>

#include "gate/barrier_gate_control.h"
#include "gate/real/real_environment.h"

namespace {

const char* const kNoInitLight = "off";

std::unique_ptr<gate::OwnedEnvironment> real_surroundings(
    const gate::ControllerSettings& settings) {
    return std::make_unique<gate::RealEnvironment>(settings.uart);
}

}  // namespace

BarrierGateControl::BarrierGateControl(nlohmann::json& config,
                                       const std::map<int, std::string>& barrier_map,
                                       const std::string& init_light)
    : BarrierGateControl(gate::read_controller_settings(config), barrier_map, init_light) {}

BarrierGateControl::BarrierGateControl(const gate::ControllerSettings& settings,
                                       const std::map<int, std::string>& barrier_map,
                                       const std::string& init_light)
    : BarrierGateControl(settings, barrier_map, init_light, real_surroundings(settings)) {}

BarrierGateControl::BarrierGateControl(nlohmann::json& config,
                                       const std::map<int, std::string>& barrier_map)
    : BarrierGateControl(config, barrier_map, kNoInitLight) {}
