/*
 * Keeps a sliding window over the stream and moves the bytes that slide out to a second buffer,
 * which take_discarded empties.
 */
#include "sim/frame_scanner.h"

#include <utility>

namespace gatesim {

std::optional<Bytes> FrameScanner::push(unsigned char byte) {
    window_.push_back(byte);
    if (window_.size() < kCommandSize) {
        return std::nullopt;
    }
    if (is_command(window_.data())) {
        return std::exchange(window_, {});
    }
    // Only the oldest byte goes, since a frame may start at the next one.
    discarded_.push_back(window_.front());
    window_.erase(window_.begin());
    return std::nullopt;
}

Bytes FrameScanner::take_discarded() {
    return std::exchange(discarded_, {});
}

}  // namespace gatesim
