#include "support/gate_frames.h"

#include "gate/command_frame.h"
#include "tools/crc16.h"

namespace testsupport {

Bytes command(int address, int value) {
    const auto frame = gate::build_command_frame(address, value);
    return Bytes(frame.begin(), frame.end());
}

Bytes reply(int address, int function, unsigned short status) {
    Bytes bytes = {static_cast<unsigned char>(address), static_cast<unsigned char>(function), 0x02,
                   static_cast<unsigned char>(status >> 8),
                   static_cast<unsigned char>(status & 0xFF)};
    const auto crc = tools::crc16(bytes);
    bytes.push_back(crc[0]);
    bytes.push_back(crc[1]);
    return bytes;
}

}  // namespace testsupport
