// How fast the simulator takes what the controller writes (--drain-baud). A
// pseudo-terminal hands over everything at once; a real line carries one
// character per character time, so a writer faster than that fills its buffer
// and blocks. Paced, a byte is read only once the wire could have carried it:
// bytes seen waiting on an idle line start a run of character times then, and
// a read takes the whole characters that the run has carried so far, counted
// from its start so that no rounding adds up. The next read is due one
// character time after them, but no sooner than kShortestSlice. The run ends
// when a read finds fewer bytes than it could take. Unpaced, everything
// waiting is read at once. Values; one thread only.
#pragma once

#include <cstddef>
#include <optional>

#include "sim/clock.h"
#include "sim/wire_timing.h"

namespace gatesim {

// The most bytes one read takes.
constexpr std::size_t kMostPerRead = 512;
constexpr Duration kShortestSlice = std::chrono::milliseconds(1);

class ReadPacer {
  public:
    // Unpaced with the default WireTiming.
    explicit ReadPacer(WireTiming wire) : wire_(wire) {}

    // When the next read is due; none while nothing is known to wait (then
    // the loop watches the port for bytes).
    std::optional<TimePoint> due() const { return due_; }

    // Bytes were seen waiting at `now`.
    void readable(TimePoint now);

    // How many bytes a read may take at `now`: 0 before it is due.
    std::size_t allowance(TimePoint now) const;

    // A read given `allowance` took `got` bytes: fewer means that nothing
    // waits any more.
    void drained(std::size_t allowance, std::size_t got);

    // The line is gone (unplugged): nothing waits.
    void forget() { due_.reset(); }

  private:
    // The next read after what the run has read so far.
    TimePoint next_due() const;

    WireTiming wire_;
    TimePoint run_start_{};
    std::size_t run_bytes_ = 0;  // read since run_start_
    std::optional<TimePoint> due_;
};

}  // namespace gatesim
