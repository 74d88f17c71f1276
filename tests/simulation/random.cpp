#include "simulation/random.h"

namespace simulation {

Random::Random(std::uint64_t seed) : engine_(seed) {}

// The remainder of a draw below the largest multiple of `bound` is unbiased;
// draws at or above it are drawn again.
std::uint64_t Random::below(std::uint64_t bound) {
    const std::uint64_t reject_under = (0 - bound) % bound;
    for (;;) {
        const std::uint64_t draw = engine_();
        if (draw >= reject_under) {
            return draw % bound;
        }
    }
}

std::int64_t Random::between(std::int64_t low, std::int64_t high) {
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
    if (span == 0) {
        return static_cast<std::int64_t>(engine_());  // the whole range
    }
    return low + static_cast<std::int64_t>(below(span));
}

gate::Clock::duration Random::between(gate::Clock::duration low, gate::Clock::duration high) {
    return gate::Clock::duration(between(low.count(), high.count()));
}

bool Random::percent(unsigned percent) {
    return below(100) < percent;
}

// splitmix64's finaliser over the seed and the purpose.
std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t purpose) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (purpose + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace simulation
