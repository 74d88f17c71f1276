#include "gate/bus_options.h"

#include <nlohmann/json.hpp>

#include "gate/config_keys.h"

namespace gate {

namespace {

constexpr double kMinTimeoutMs = 1;
constexpr double kMaxTimeoutMs = 3.6e6;
constexpr double kMaxResends = 1e6;

std::chrono::nanoseconds read_timeout(const nlohmann::json& config, const char* key,
                                      std::chrono::nanoseconds fallback) {
    const nlohmann::json* value = find_set(config, key);
    if (value == nullptr) {
        return fallback;
    }
    const double ms = number_in_range(*value, key, kMinTimeoutMs, kMaxTimeoutMs, "milliseconds");
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(ms));
}

int read_max_resends(const nlohmann::json& config, int fallback) {
    const nlohmann::json* value = find_set(config, "max_resends");
    if (value == nullptr) {
        return fallback;
    }
    return static_cast<int>(number_in_range(*value, "max_resends", 0, kMaxResends));
}

}  // namespace

BusOptions read_bus_options(const nlohmann::json& config) {
    BusOptions options;
    options.frame_timeout = read_timeout(config, "frame_timeout_ms", options.frame_timeout);
    options.response_timeout =
        read_timeout(config, "response_timeout_ms", options.response_timeout);
    options.max_resends = read_max_resends(config, options.max_resends);
    if (const nlohmann::json* echo = find_set(config, "local_echo")) {
        options.local_echo = echo->get<bool>();
    }
    return options;
}

}  // namespace gate
