// ReplyFramer gathers the bytes of consecutive reads of the gate bus into one
// reply, so that a reply that arrives in pieces is still one reply.
//
// Gathered bytes are one reply when (a) the bus has been silent for t3.5 and
// they pass the checksum (a lone echo of the frame sent counts as complete),
// (b) the bus has been silent for the frame time-out, whatever they hold, or
// (c) they fill the receive buffer. Owns the fixed receive buffer. Used by the
// polling loop only (main thread); no lock.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "gate/clock.h"
#include "gate/command_frame.h"
#include "tools/bytes.h"

namespace gate {

using tools::Bytes;

// The fewest bytes a reply can be taken apart from: function code at 1, status
// word at n-4 and n-3, checksum at n-2 and n-1.
constexpr std::size_t kShortestReply = 4;

class ReplyFramer {
  public:
    static constexpr std::size_t kCapacity = 1024;

    ReplyFramer(Clock::duration gap, Clock::duration frame_timeout);

    // Where the next read goes, and how much room is left there.
    unsigned char* space() { return buffer_ + size_; }
    std::size_t space_left() const { return kCapacity - size_; }
    // `count` bytes were read into space() at `now`.
    void appended(std::size_t count, Clock::time_point now);

    bool gathering() const { return size_ > 0; }
    // When the first of the gathered bytes was read; meaningful while
    // gathering.
    Clock::time_point began() const { return first_byte_at_; }

    // The reply, when the gathered bytes are complete at `now`, and the framer
    // starts afresh; nothing otherwise. With `echo` given, a leading copy of it
    // is cut off first; the result is then empty for a lone echo.
    std::optional<Bytes> take(Clock::time_point now, const CommandFrame* echo);

    // The next moment after `now` at which take() can complete while
    // gathering: the end of t3.5, then the end of the frame time-out.
    Clock::time_point next_deadline(Clock::time_point now) const;

  private:
    std::size_t echo_length(const CommandFrame* echo) const;

    Clock::duration gap_;
    Clock::duration frame_timeout_;
    unsigned char buffer_[kCapacity];
    std::size_t size_ = 0;
    Clock::time_point first_byte_at_{};
    Clock::time_point last_byte_at_{};
};

// The checksum of a reply of at least 4 bytes: its last two bytes and the
// CRC16/MODBUS of the others, low-order byte first.
struct ReplyChecksum {
    std::array<unsigned char, 2> received;
    std::array<unsigned char, 2> expected;
    bool passes() const { return received == expected; }
};
ReplyChecksum reply_checksum(const unsigned char* frame, std::size_t len);

// True for at least 4 bytes whose checksum passes.
bool checksum_passes(const unsigned char* frame, std::size_t len);

}  // namespace gate
