// The sending side of the simulated gates: chunks wait here, in the order
// given, until they are due, and are then written to the bus. Deadlines are
// absolute, so a late write delays only itself; the next chunk still keeps
// to its own deadline. Owns the waiting chunks; uses the port it is given,
// which must outlive it. One thread only.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "sim/bus_port.h"
#include "sim/chunk.h"

namespace gatesim {

class Transmitter {
  public:
    explicit Transmitter(BusPort& port) : port_(port) {}

    // Queues `chunks` behind those already waiting.
    void send(const std::vector<Chunk>& chunks);

    // The deadline of the next chunk; none when nothing waits.
    std::optional<TimePoint> next_due() const;

    // The deadline of the last chunk queued so far: the line is busy until then.
    TimePoint busy_until() const { return busy_until_; }

    // Drops every chunk that waits, unwritten and unprinted.
    void clear() { waiting_.clear(); }

    // Writes every chunk that is due, in order, and prints each one's line
    // once it is written.
    void write_due();

  private:
    BusPort& port_;
    std::deque<Chunk> waiting_;
    TimePoint busy_until_{};
};

}  // namespace gatesim
