/*
 * Runs the table-driven checksum over a byte range, one lookup index per byte.
 */
#include "tools/crc16.h"

namespace tools {

std::array<unsigned char, 2> crc16(const unsigned char* data, std::size_t len) {
    unsigned char first = 0xFF;
    unsigned char second = 0xFF;
    for (std::size_t k = 0; k < len; ++k) {
        const unsigned char i = first ^ data[k];
        // The old second byte must be used here before it is overwritten.
        first = second ^ crcHi[i];
        second = crcLo[i];
    }
    return {first, second};
}

std::array<unsigned char, 2> crc16(const std::vector<unsigned char>& data) {
    return crc16(data.data(), data.size());
}

}  // namespace tools
