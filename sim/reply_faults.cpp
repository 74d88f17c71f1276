/*
 * Draws one reply's fate from a seeded stream and, for a corrupted reply, flips bits in one byte.
 */
#include "sim/reply_faults.h"

namespace gatesim {

namespace {
constexpr unsigned kNonZeroMasks = 255;
}

ReplyFaults::ReplyFaults(double drop, double corrupt, std::uint32_t seed)
    : drop_(drop), corrupt_(corrupt), random_(seed) {}

Fate ReplyFaults::apply(Bytes& reply) {
    const bool dropped = random_.chance(drop_);
    const bool corrupted = random_.chance(corrupt_);
    const unsigned position = random_.below(static_cast<unsigned>(reply.size()));
    // Adding 1 keeps the mask from being zero, which would leave the byte as it was.
    const auto mask = static_cast<unsigned char>(1 + random_.below(kNonZeroMasks));
    if (dropped) {
        return Fate::kDrop;
    }
    if (!corrupted) {
        return Fate::kSend;
    }
    reply[position] ^= mask;
    return Fate::kCorrupt;
}

}  // namespace gatesim
