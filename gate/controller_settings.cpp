/*
 * Fills one settings object from the configuration, leaving the bus and failsafe keys to their own
 * readers; a throw from any step leaves the caller without settings.
 */
#include "gate/controller_settings.h"

#include <nlohmann/json.hpp>

#include "gate/config_keys.h"

namespace gate {

ControllerSettings read_controller_settings(nlohmann::json& config) {
    ControllerSettings settings;
    settings.self_id = config["self_id"].get<std::string>();
    settings.uart = config["uart"].get<std::string>();
    settings.report_topic = config["report_topic"].get<std::string>();
    settings.control_topic = config["control_topic"].get<std::string>();
    settings.bus = read_bus_options(config);
    settings.failsafe = read_failsafe_options(config);
    // The pointer is tested, not the value, so false counts as set; missing or null keeps the
    // struct's default.
    if (const nlohmann::json* quiet = find_set(config, "quiet")) {
        settings.quiet = quiet->get<bool>();
    }
    settings.gate_status_topic = optional_string(config, "gate_status_topic");
    settings.health_topic = optional_string(config, "health_topic");
    if (const nlohmann::json* resume = find_set(config, "resume_colour")) {
        settings.resume_colour = resume->get<bool>();
    }
    return settings;
}

}  // namespace gate
