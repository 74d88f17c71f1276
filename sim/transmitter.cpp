/*
 * Keeps chunks in a queue and writes those due from the front, so a chunk never overtakes an
 * earlier one.
 */
#include "sim/transmitter.h"

#include <algorithm>

#include "sim/event_line.h"

namespace gatesim {

void Transmitter::send(const std::vector<Chunk>& chunks) {
    for (const Chunk& chunk : chunks) {
        waiting_.push_back(chunk);
        busy_until_ = std::max(busy_until_, chunk.due);
    }
}

std::optional<TimePoint> Transmitter::next_due() const {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    return waiting_.front().due;
}

void Transmitter::write_due() {
    while (!waiting_.empty() && waiting_.front().due <= Clock::now()) {
        port_.write_bytes(waiting_.front().bytes);
        const TimePoint written = Clock::now();
        if (!waiting_.front().line.empty()) {
            print_line(waiting_.front().line);
        }
        waiting_.pop_front();
        // The gap counts from the actual write: after a write at 12 ms, a chunk due at 15 ms with
        // a gap of 5 ms moves to 17 ms.
        if (!waiting_.empty() && waiting_.front().min_gap > Duration::zero()) {
            Chunk& next = waiting_.front();
            next.due = std::max(next.due, written + next.min_gap);
        }
    }
}

}  // namespace gatesim
