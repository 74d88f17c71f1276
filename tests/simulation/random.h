// simulation::Random: the one source of chance of a simulated run, drawn from
// a seed so that every run can be replayed. std::mt19937_64 gives the same
// numbers on every library; the standard distributions do not, so every
// distribution used here is written out. Owned by whoever draws; one thread.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "gate/clock.h"

namespace simulation {

class Random {
  public:
    explicit Random(std::uint64_t seed);

    // From 0 to `bound` - 1, each equally likely; `bound` > 0.
    std::uint64_t below(std::uint64_t bound);
    // From `low` to `high`, both included; `low` <= `high`.
    std::int64_t between(std::int64_t low, std::int64_t high);
    // A duration from `low` to `high`, both included, to the nanosecond.
    gate::Clock::duration between(gate::Clock::duration low, gate::Clock::duration high);
    // True `percent` times in a hundred.
    bool percent(unsigned percent);

    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

  private:
    std::mt19937_64 engine_;
};

// A seed of its own for one `purpose` of the run whose seed is `seed`, so that
// drawing more for one purpose leaves the others' numbers as they were.
std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t purpose);

}  // namespace simulation
