// Numbers written as text, on the command line or on standard input, each
// checked against its range. Pure functions: any thread.
#pragma once

#include <optional>
#include <string>

#include "sim/clock.h"

namespace gatesim {

// The longest time in milliseconds accepted anywhere: an hour; longer is
// surely a typing error.
constexpr double kLongestMs = 3600000;

// A decimal number (fractions allowed) from `low` to `high`; nullopt for
// anything else, trailing characters included.
std::optional<double> number_in(const std::string& text, double low, double high);

// Decimal digits only, at most ten of them, from `low` to `high`.
std::optional<unsigned long long> integer_in(const std::string& text, unsigned long long low,
                                             unsigned long long high);

// Milliseconds from 0 to kLongestMs, fractions allowed.
std::optional<Duration> ms_in(const std::string& text);

// Why `text` was refused: "\"TEXT\" is not a number from LOW to HIGH".
std::string not_a_number_from(const std::string& text, double low, double high);

}  // namespace gatesim
