// The timing of the simulated gate bus, as README.md documents the bus
// (9600 bit/s 8N1) and Modbus RTU frames it: 10 bits a byte (start, 8 data,
// stop), a command 8 bytes and a reply 7, and t3.5, the silence that ends a
// frame, 3.5 characters of 11 bits at 9600 bit/s (4.01 ms). Written here,
// not taken from the controller's code, so that the checker measures the
// controller against the documented bus. Constants; any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace simulation {

constexpr long long kBusBaud = 9600;
constexpr std::chrono::nanoseconds kByteTime{(10 * 1000000000LL + kBusBaud - 1) / kBusBaud};
constexpr std::size_t kCommandBytes = 8;
constexpr std::size_t kReplyBytes = 7;
constexpr std::chrono::nanoseconds kInterFrameGap{35LL * 11 * 100000000LL / kBusBaud};

constexpr std::chrono::nanoseconds wire_time(std::size_t bytes) {
    return kByteTime * static_cast<long long>(bytes);
}

}  // namespace simulation
