// Random bytes on the line at an average rate, at random moments (exponential
// gaps, as independent disturbances come), whatever else is on the line: they
// may fall between frames or between the bytes of a paced reply. Noise depends
// on timing, so it has a random stream of its own and never shifts the seeded
// fates of the replies. One thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/clock.h"
#include "sim/frames.h"
#include "sim/random.h"

namespace gatesim {

class NoiseSource {
  public:
    // `bytes_per_second` 0 makes no noise at all.
    NoiseSource(double bytes_per_second, std::uint32_t seed, TimePoint start);

    // When the next noise byte is due; none without noise.
    std::optional<TimePoint> next_due() const;

    // The noise bytes due by `now` (possibly none).
    Bytes take_due(TimePoint now);

  private:
    void schedule_next();

    double rate_;
    Random random_;
    TimePoint next_;
};

}  // namespace gatesim
