// The timing of the simulated gate bus: 9600 bit/s, 10 bits a byte (start, 8
// data, stop), a command 8 bytes and a reply 7, and t3.5, the silence that
// ends a frame. Constants; any thread.
#pragma once

#include <chrono>
#include <cstddef>

#include "gate/bus_timing.h"

namespace simulation {

constexpr std::chrono::nanoseconds kByteTime{(10 * 1000000000LL + gate::kBusBaud - 1) /
                                             gate::kBusBaud};
constexpr std::size_t kCommandBytes = 8;
constexpr std::size_t kReplyBytes = 7;
constexpr std::chrono::nanoseconds kInterFrameGap = gate::inter_frame_gap(gate::kBusBaud);

constexpr std::chrono::nanoseconds wire_time(std::size_t bytes) {
    return kByteTime * static_cast<long long>(bytes);
}

}  // namespace simulation
