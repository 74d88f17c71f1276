// Timing rules of Modbus RTU framing (Modbus over Serial Line V1.02, 2.5.1.1).
#pragma once

#include <chrono>

namespace gate {

// The gate bus: 9600 bit/s, 8 data bits, no parity, 1 stop bit.
constexpr unsigned long kBusBaud = 9600;
constexpr int kBusDataBits = 8;
constexpr char kBusParity = 'N';
constexpr int kBusStopBits = 1;

// A character on the wire: start bit, 8 data bits, parity or a second stop
// bit, stop bit.
constexpr unsigned kBitsPerCharacterForGaps = 11;
// Above this rate the standard fixes t3.5 at 1750 microseconds.
constexpr unsigned long kFixedGapAboveBaud = 19200;
constexpr std::chrono::microseconds kFixedGap{1750};

// t3.5, the silence that ends a frame: 3.5 character times of 11 bits at
// `baud` (4.01 ms at 9600 bit/s), a fixed 1.75 ms above 19200 bit/s.
constexpr std::chrono::nanoseconds inter_frame_gap(unsigned long baud) {
    if (baud > kFixedGapAboveBaud) {
        return kFixedGap;
    }
    return std::chrono::nanoseconds(35ULL * kBitsPerCharacterForGaps * 100000000ULL / baud);
}

}  // namespace gate
