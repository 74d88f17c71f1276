/*
 * Lays out a write command byte by byte, the register's high-order byte first, and closes it with
 * its checksum.
 */
#include "gate/command_frame.h"

#include "tools/crc16.h"

namespace gate {

CommandFrame build_command_frame(int address, int value) {
    CommandFrame frame = {
        static_cast<unsigned char>(address & 0xFF),
        kFunctionWriteSingleRegister,
        static_cast<unsigned char>(kColourRegister >> 8),
        static_cast<unsigned char>(kColourRegister & 0xFF),
        0x00,
        static_cast<unsigned char>(value & 0xFF),
    };
    // Covers bytes 0 to 5, which must be final by now.
    const auto crc = tools::crc16(frame.data(), 6);
    frame[6] = crc[0];
    frame[7] = crc[1];
    return frame;
}

}  // namespace gate
