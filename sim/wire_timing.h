// How long bytes take on the wire, for pacing at a given speed. Unpaced, every
// duration is zero: bytes go out as soon as they are due. Values; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "sim/clock.h"

namespace gatesim {

// 8N1: start bit, 8 data bits, stop bit.
constexpr unsigned kBitsPerCharacter = 10;

class WireTiming {
  public:
    WireTiming() = default;
    explicit WireTiming(unsigned baud) : baud_(baud) {}

    // The time that `count` characters take on the wire; computed whole, so
    // that no rounding adds up over a frame.
    Duration characters(std::size_t count) const;

    // The most characters whose characters() fits in `span`; paced only.
    std::size_t characters_within(Duration span) const;

    // Modbus over Serial Line V1.02, 2.5.1.1: t3.5 = 3.5 character times of
    // 11 bits; a fixed 1.75 ms above 19200 bit/s.
    Duration silent_interval() const;

  private:
    unsigned baud_ = 0;  // 0: unpaced
};

// The receiving end of the wire. A pseudo-terminal delivers what the
// controller writes at once; on the wire the bytes of that write would finish
// arriving one character time apart from the moment they were written, and
// never before the bytes still arriving ahead of them. One thread only.
class ArrivalClock {
  public:
    explicit ArrivalClock(WireTiming timing) : timing_(timing) {}

    // The moments at which `count` bytes read at `read_at` finish arriving,
    // one per byte.
    std::vector<TimePoint> arrive(TimePoint read_at, std::size_t count);

  private:
    WireTiming timing_;
    TimePoint busy_until_{};
};

}  // namespace gatesim
