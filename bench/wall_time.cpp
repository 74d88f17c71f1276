/*
 * Converts between wall-clock moments and decimal seconds text, working in whole microseconds so
 * that no floating-point rounding enters the conversion.
 */
#include "bench/wall_time.h"

#include <cctype>
#include <cstdio>

namespace bench {

namespace {
using std::chrono::microseconds;
}

std::string wall_time_text(WallTime moment) {
    const long long us =
        std::chrono::duration_cast<microseconds>(moment.time_since_epoch()).count();
    char text[32];
    // The zero padding keeps the fraction's place value: 5 microseconds after second 12 is
    // 12.000005.
    std::snprintf(text, sizeof text, "%lld.%06lld", us / 1000000, us % 1000000);
    return text;
}

std::optional<WallTime> parse_wall_time(const std::string& text) {
    std::size_t at = 0;
    long long seconds = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        seconds = seconds * 10 + (text[at++] - '0');
    }
    // At least one digit and then a point are required, so "12" and ".5" are both refused.
    if (at == 0 || at == text.size() || text[at] != '.') {
        return std::nullopt;
    }
    long long us = 0;
    int digits = 0;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        // Digits past the sixth are read over but dropped, not rounded.
        if (digits < 6) {
            us = us * 10 + (text[at] - '0');
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    // Scales a short fraction up to microseconds: "1.5" has us = 5 after one digit, and five more
    // steps make it 500000.
    for (; digits < 6; ++digits) {
        us *= 10;
    }
    return WallTime(
        std::chrono::duration_cast<WallTime::duration>(microseconds(seconds * 1000000 + us)));
}

double seconds_between(WallTime from, WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

double ms_between(WallTime from, WallTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace bench
