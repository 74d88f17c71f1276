// The plan of what the simulated gates put on the line: bytes grouped into
// chunks, each written at one moment. Pure functions: any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/frames.h"
#include "sim/wire_timing.h"

namespace gatesim {

// A reply split by --split-ms breaks after address, function and byte count.
constexpr std::size_t kSplitAt = 3;

struct Chunk {
    TimePoint due;
    // The chunk goes out no sooner than this long after the one before it was
    // actually written; zero for chunks that keep only to their deadline.
    Duration min_gap{0};
    Bytes bytes;
    std::string line;  // printed once the chunk is written; empty for none
};

// Byte i due at dues[i] (non-decreasing); bytes due at the same moment share
// one chunk. The last chunk carries `line`.
std::vector<Chunk> timed_bytes(const Bytes& bytes, const std::vector<TimePoint>& dues,
                               const std::string& line);

// A reply (longer than kSplitAt bytes) whose first bit goes on the wire at
// `start`: byte k finishes arriving k + 1 character times later. With
// `split_pause`, the bytes from kSplitAt on come that much later again, in a
// write of their own, never sooner than that after the first piece was
// written. The last chunk carries `line`.
std::vector<Chunk> plan_reply(const Bytes& reply, TimePoint start, const WireTiming& timing,
                              std::optional<Duration> split_pause, const std::string& line);

}  // namespace gatesim
