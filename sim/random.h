// Seeded random draws for the injected faults. std::mt19937's output sequence
// is fixed by the C++ standard, while the standard distributions are not, so
// the draws are mapped here by hand: one seed gives the same faults with every
// compiler and library. One object per stream of decisions; one thread.
#pragma once

#include <cstdint>
#include <random>

namespace gatesim {

class Random {
  public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}

    // True with probability `p` (0 never, 1 always).
    bool chance(double p);
    // Uniform in [0, n); n above 0.
    unsigned below(unsigned n);
    // Uniform in [0, 1).
    double unit();

  private:
    std::mt19937 engine_;
};

}  // namespace gatesim
