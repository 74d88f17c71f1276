/*
 * Plans noise one byte ahead: next_ is the moment of the coming byte, and take_due() emits and
 * reschedules until that moment lies past `now`.
 */
#include "sim/noise_source.h"

#include <cmath>

namespace gatesim {

namespace {
// Noise draws from its own stream, apart from the reply faults of the same seed.
constexpr std::uint32_t kNoiseStream = 0x9E3779B9;
constexpr unsigned kByteValues = 256;
}  // namespace

NoiseSource::NoiseSource(double bytes_per_second, std::uint32_t seed, TimePoint start)
    : rate_(bytes_per_second), random_(seed ^ kNoiseStream), next_(start) {
    schedule_next();
}

std::optional<TimePoint> NoiseSource::next_due() const {
    if (rate_ <= 0) {
        return std::nullopt;
    }
    return next_;
}

Bytes NoiseSource::take_due(TimePoint now) {
    Bytes due;
    while (rate_ > 0 && next_ <= now) {
        due.push_back(static_cast<unsigned char>(random_.below(kByteValues)));
        schedule_next();
    }
    return due;
}

void NoiseSource::schedule_next() {
    if (rate_ <= 0) {
        return;
    }
    // The draw is below 1, so the logarithm never gets 0. At 100 bytes a second, a draw of 0.5
    // gives 0.693 / 100, about 6.9 ms.
    const double gap_seconds = -std::log(1.0 - random_.unit()) / rate_;
    next_ += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(gap_seconds));
}

}  // namespace gatesim
