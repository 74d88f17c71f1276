// Finds command frames in the byte stream that the bus delivers. Bytes come in
// pieces of any size, and bytes that belong to no frame (noise, broken or
// foreign frames) may surround them; the scanner slides one byte at a time
// until the last kCommandSize bytes form a command with a good checksum.
// Silence on the line is not used for framing: over a pseudo-terminal the
// gaps between the controller's writes say nothing about frame boundaries.
// Owns the bytes it holds between calls; one thread only.
#pragma once

#include <optional>

#include "sim/frames.h"

namespace gatesim {

class FrameScanner {
  public:
    // Takes the next byte of the stream; returns the command frame that it
    // completes, if any.
    std::optional<Bytes> push(unsigned char byte);

    // The bytes found to belong to no command frame since the last call,
    // oldest first.
    Bytes take_discarded();

  private:
    Bytes window_;  // the last bytes, at most kCommandSize
    Bytes discarded_;
};

}  // namespace gatesim
