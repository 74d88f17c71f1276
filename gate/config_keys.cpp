/*
 * Looks up optional keys and checks numbers against their bounds while they still have their full
 * width, before a caller narrows them. A lookup that finds nothing yields a null pointer, which
 * the readers test before converting, so a missing key does not raise a type error.
 */
#include "gate/config_keys.h"

#include <cmath>
#include <cstdint>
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
    // NaN makes both comparisons false, so the negated form refuses it too; testing for below or
    // above would let it through.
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

std::string optional_string(const nlohmann::json& config, const char* key) {
    const nlohmann::json* value = find_set(config, key);
    return value == nullptr ? std::string() : value->get<std::string>();
}

bool whole_number_within(const nlohmann::json& value, long long low, long long high) {
    // The library's is_number_integer() is also true for unsigned values, so this test comes
    // first.
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        // With `high` at 100, 2^63 fails the first comparison and does not reach the cast, which
        // would make it negative.
        return number <= static_cast<std::uint64_t>(high) && static_cast<long long>(number) >= low;
    }
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        return number >= low && number <= high;
    }
    if (value.is_number_float()) {
        // Truncating first lets 100.9 pass a `high` of 100, and -0.5 a `low` of 0.
        const double whole = std::trunc(value.get<double>());
        return whole >= static_cast<double>(low) && whole <= static_cast<double>(high);
    }
    if (value.is_boolean()) {
        const long long number = value.get<bool>() ? 1 : 0;
        return number >= low && number <= high;
    }
    return true;
}

}  // namespace gate
