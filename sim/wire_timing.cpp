#include "sim/wire_timing.h"

#include <algorithm>

namespace gatesim {

namespace {

constexpr long long kNanosecondsPerSecond = 1000000000;
// 3.5 characters of 11 bits (start, 8 data, parity or second stop, stop), in
// tenths of a bit.
constexpr long long kSilentIntervalTenthBits = 385;
constexpr unsigned kFixedIntervalAbove = 19200;
constexpr Duration kFixedSilentInterval = std::chrono::microseconds(1750);

}  // namespace

Duration WireTiming::characters(std::size_t count) const {
    if (baud_ == 0) {
        return Duration::zero();
    }
    const long long bits = static_cast<long long>(count) * kBitsPerCharacter;
    return Duration(bits * kNanosecondsPerSecond / baud_);
}

Duration WireTiming::silent_interval() const {
    if (baud_ == 0) {
        return Duration::zero();
    }
    if (baud_ > kFixedIntervalAbove) {
        return kFixedSilentInterval;
    }
    return Duration(kSilentIntervalTenthBits * kNanosecondsPerSecond / 10 / baud_);
}

std::vector<TimePoint> ArrivalClock::arrive(TimePoint read_at, std::size_t count) {
    const TimePoint start = std::max(busy_until_, read_at);
    std::vector<TimePoint> ends;
    for (std::size_t i = 1; i <= count; ++i) {
        ends.push_back(start + timing_.characters(i));
    }
    if (!ends.empty()) {
        busy_until_ = ends.back();
    }
    return ends;
}

}  // namespace gatesim
