/*
 * Tracks the bytes placed in one buffer and judges by silence and checksum when they make a reply:
 * appended() stamps arrivals, next_deadline() says when to look again, and take() empties the
 * buffer.
 */
#include "gate/reply_framer.h"

#include <algorithm>

#include "tools/crc16.h"

namespace gate {

ReplyChecksum reply_checksum(const unsigned char* frame, std::size_t len) {
    // The caller ensures len is at least 2, since len - 2 would wrap.
    return ReplyChecksum{{frame[len - 2], frame[len - 1]}, tools::crc16(frame, len - 2)};
}

bool checksum_passes(const unsigned char* frame, std::size_t len) {
    return len >= kShortestReply && reply_checksum(frame, len).passes();
}

ReplyFramer::ReplyFramer(Clock::duration gap, Clock::duration frame_timeout)
    : gap_(gap), frame_timeout_(frame_timeout) {}

void ReplyFramer::appended(std::size_t count, Clock::time_point now) {
    if (count > 0) {
        if (size_ == 0) {
            first_byte_at_ = now;
        }
        size_ += count;
        last_byte_at_ = now;
    }
}

std::size_t ReplyFramer::echo_length(const CommandFrame* echo) const {
    if (echo == nullptr || size_ < echo->size() ||
        !std::equal(echo->begin(), echo->end(), buffer_)) {
        // An echo still arriving counts as reply bytes.
        return 0;
    }
    return echo->size();
}

Clock::time_point ReplyFramer::next_deadline(Clock::time_point now) const {
    const Clock::time_point gap_end = last_byte_at_ + gap_;
    // Past the gap, further silence changes nothing until the timeout.
    return now < gap_end ? gap_end : last_byte_at_ + frame_timeout_;
}

std::optional<Bytes> ReplyFramer::take(Clock::time_point now, const CommandFrame* echo) {
    if (size_ == 0) {
        return std::nullopt;
    }
    const std::size_t skip = echo_length(echo);
    const unsigned char* reply = buffer_ + skip;
    const std::size_t len = size_ - skip;
    const Clock::duration silent = now - last_byte_at_;
    // A full buffer or frame_timeout_ of silence releases the bytes even with a bad checksum;
    // after the gap alone, a lone echo comes out as an empty reply, not nullopt.
    const bool complete = size_ == kCapacity || silent >= frame_timeout_ ||
                          (silent >= gap_ && (len == 0 || checksum_passes(reply, len)));
    if (!complete) {
        return std::nullopt;
    }
    Bytes taken(reply, reply + len);
    size_ = 0;
    return taken;
}

}  // namespace gate
