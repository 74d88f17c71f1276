#include "gate/config_keys.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace gate {

namespace {

// Whole bounds print without a fraction: 1, 3600000.
std::string bound_text(double bound) {
    return std::to_string(static_cast<long long>(bound));
}

}  // namespace

const nlohmann::json* find_set(const nlohmann::json& config, const char* key) {
    const auto it = config.find(key);
    return it == config.end() || it->is_null() ? nullptr : &*it;
}

double number_in_range(const nlohmann::json& value, const char* key, double min, double max,
                       const char* unit) {
    const double number = value.get<double>();
    if (!(number >= min && number <= max)) {
        std::string what =
            std::string(key) + " must be from " + bound_text(min) + " to " + bound_text(max);
        if (unit != nullptr) {
            what += std::string(" (") + unit + ")";
        }
        throw std::out_of_range(what);
    }
    return number;
}

}  // namespace gate
