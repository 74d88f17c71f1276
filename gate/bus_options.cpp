#include "gate/bus_options.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace gate {

namespace {

constexpr double kMinTimeoutMs = 1.0;

const nlohmann::json* find_set(const nlohmann::json& config, const char* key) {
    const auto it = config.find(key);
    return it == config.end() || it->is_null() ? nullptr : &*it;
}

std::chrono::nanoseconds read_timeout(const nlohmann::json& config, const char* key,
                                      std::chrono::nanoseconds fallback) {
    const nlohmann::json* value = find_set(config, key);
    if (value == nullptr) {
        return fallback;
    }
    const double ms = value->get<double>();
    if (!(ms >= kMinTimeoutMs && ms <= 3.6e6)) {
        throw std::out_of_range(std::string(key) + " must be from 1 to 3600000 (milliseconds)");
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(ms));
}

int read_max_resends(const nlohmann::json& config, int fallback) {
    const nlohmann::json* value = find_set(config, "max_resends");
    if (value == nullptr) {
        return fallback;
    }
    const double count = value->get<double>();
    if (!(count >= 0 && count <= 1e6)) {
        throw std::out_of_range("max_resends must be from 0 to 1000000");
    }
    return static_cast<int>(count);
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
