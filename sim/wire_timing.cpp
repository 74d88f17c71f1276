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
    // Whole seconds apart, so that hours of characters do not overflow.
    const long long bits = static_cast<long long>(count) * kBitsPerCharacter;
    const long long seconds = bits / baud_;
    const long long rest = bits % baud_;
    return Duration(seconds * kNanosecondsPerSecond + rest * kNanosecondsPerSecond / baud_);
}

// The whole bits in `span`, whole seconds apart as in characters(), give the
// count or one less than it: characters() rounds its durations down.
std::size_t WireTiming::characters_within(Duration span) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    const long long bits = seconds.count() * baud_ + (span - seconds).count() *
                                                         static_cast<long long>(baud_) /
                                                         kNanosecondsPerSecond;
    auto count = static_cast<std::size_t>(bits / kBitsPerCharacter);
    if (characters(count + 1) <= span) {
        ++count;
    }
    return count;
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
