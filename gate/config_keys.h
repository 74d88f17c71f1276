// Reading the optional keys of the configuration object: a missing key and
// null both mean "not set"; a value of the wrong type fails with the JSON
// library's type error; a number outside its range fails with
// std::out_of_range, whose text is "KEY must be from A to B" and, when given,
// a unit. Pure functions: any thread.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace gate {

// The value of `key`, or null when the key is missing or null.
const nlohmann::json* find_set(const nlohmann::json& config, const char* key);

// The number `value` (an integer as it stands, a floating-point value as it
// is) when it lies from `min` to `max`. Throws type error 302 for a value that
// is not a number, std::out_of_range ("KEY must be from MIN to MAX", then " ("
// `unit` ")" when `unit` is given) otherwise.
double number_in_range(const nlohmann::json& value, const char* key, double min, double max,
                       const char* unit = nullptr);

// An optional string key: missing or null reads as empty; another type fails
// with type error 302.
std::string optional_string(const nlohmann::json& config, const char* key);

// Whether the JSON number `value` lies from `low` to `high` before any
// narrowing: an integer as it stands, a floating-point value truncated toward
// zero, true and false as 1 and 0. A value of another type is left to the
// library's conversion, which refuses it with its type error.
bool whole_number_within(const nlohmann::json& value, long long low, long long high);

// `value` converted by the library, once it has been found from `low` to
// `high`; std::out_of_range with `what` otherwise.
template <class T>
T number_within(const nlohmann::json& value, long long low, long long high,
                const std::string& what) {
    if (!whole_number_within(value, low, high)) {
        throw std::out_of_range(what);
    }
    return value.get<T>();
}

}  // namespace gate
