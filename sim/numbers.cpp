/*
 * Checks a whole text as a number within inclusive limits, and words the refusal for callers that
 * report it.
 */
#include "sim/numbers.h"

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace gatesim {

namespace {
constexpr std::size_t kMostDigits = 10;
constexpr int kLimitDigits = 10;  // enough to write every limit whole
}  // namespace

std::optional<double> number_in(const std::string& text, double low, double high) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, since strtod then stops at the terminator as if all had been
    // read. NaN would pass both range comparisons, so isfinite() has to catch it.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<unsigned long long> integer_in(const std::string& text, unsigned long long low,
                                             unsigned long long high) {
    // Ten digits fit the type, so stoull cannot overflow. Leading zeros count towards the ten.
    if (text.empty() || text.size() > kMostDigits ||
        text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<Duration> ms_in(const std::string& text) {
    const auto ms = number_in(text, 0, kLongestMs);
    if (!ms) {
        return std::nullopt;
    }
    return from_ms(*ms);
}

std::string not_a_number_from(const std::string& text, double low, double high) {
    std::ostringstream why;
    // At the default precision of six, 3600000 would be written as 3.6e+06.
    why << std::setprecision(kLimitDigits) << "\"" << text << "\" is not a number from " << low
        << " to " << high;
    return why.str();
}

}  // namespace gatesim
