// Reading the optional keys of the configuration object: a missing key and
// null both mean "not set"; a value of the wrong type fails with the JSON
// library's type error; a number outside its range fails with
// std::out_of_range, whose text is "KEY must be from A to B" and, when given,
// a unit. Pure functions: any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace gate {

// The value of `key`, or null when the key is missing or null.
const nlohmann::json* find_set(const nlohmann::json& config, const char* key);

// The number `value` (an integer as it stands, a floating-point value as it
// is) when it lies from `min` to `max`. Throws type error 302 for a value that
// is not a number, std::out_of_range ("KEY must be from MIN to MAX", then " ("
// `unit` ")" when `unit` is given) otherwise.
double number_in_range(const nlohmann::json& value, const char* key, double min, double max,
                       const char* unit = nullptr);

}  // namespace gate
