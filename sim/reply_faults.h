// The seeded fate of each reply: sent as built, dropped, or corrupted. Every
// reply takes the same number of draws whatever the probabilities, so one seed
// and one sequence of answered commands always give the same fates.
// A corrupted reply has one byte changed in one to eight bits; CRC16 detects
// every error burst of up to 16 bits, so it never passes its checksum.
// Owns its random stream; one thread only.
#pragma once

#include <cstdint>

#include "sim/frames.h"
#include "sim/random.h"

namespace gatesim {

enum class Fate { kSend, kDrop, kCorrupt };

class ReplyFaults {
  public:
    // Probabilities from 0 to 1.
    ReplyFaults(double drop, double corrupt, std::uint32_t seed);

    // Decides the fate of the next reply and, for kCorrupt, changes it in place.
    Fate apply(Bytes& reply);

  private:
    double drop_;
    double corrupt_;
    Random random_;
};

}  // namespace gatesim
