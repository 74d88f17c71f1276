/*
 * Maps raw 32-bit engine draws to a yes or no, an integer or a fraction, using one draw each.
 */
#include "sim/random.h"

namespace gatesim {

namespace {
constexpr double kDrawRange = 4294967296.0;  // 2^32, one past the largest draw
}

bool Random::chance(double p) {
    // Even the largest draw is below kDrawRange, so 1 always succeeds.
    return static_cast<double>(engine_()) < p * kDrawRange;
}

unsigned Random::below(unsigned n) {
    return static_cast<unsigned>(engine_() % n);
}

double Random::unit() {
    return static_cast<double>(engine_()) / kDrawRange;
}

}  // namespace gatesim
