/*
 * Compares what the wire could have carried since run_start_ with the run_bytes_ already read, and
 * allows the difference.
 */
#include "sim/read_pacer.h"

#include <algorithm>

namespace gatesim {

void ReadPacer::readable(TimePoint now) {
    // A run under way keeps its start and count.
    if (due_) {
        return;
    }
    run_start_ = now;
    run_bytes_ = 0;
    due_ = next_due();
}

std::size_t ReadPacer::allowance(TimePoint now) const {
    if (!due_ || now < *due_) {
        return 0;
    }
    if (wire_.characters(1) == Duration::zero()) {
        return kMostPerRead;
    }
    const std::size_t carried = wire_.characters_within(now - run_start_);
    // With 5 characters carried and 3 read, 2 are allowed; the inner min keeps the unsigned
    // difference from wrapping.
    return std::min(kMostPerRead, carried - std::min(carried, run_bytes_));
}

void ReadPacer::drained(std::size_t allowance, std::size_t got) {
    run_bytes_ += got;
    // A full read may have left bytes waiting, so the run goes on.
    if (got < allowance) {
        due_.reset();
    } else {
        due_ = next_due();
    }
}

TimePoint ReadPacer::next_due() const {
    const Duration character = wire_.characters(1);
    const TimePoint carried = run_start_ + wire_.characters(run_bytes_);
    if (character == Duration::zero()) {
        return carried;
    }
    return carried + std::max(character, kShortestSlice);
}

}  // namespace gatesim
