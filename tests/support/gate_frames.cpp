#include "support/gate_frames.h"

namespace testsupport {

namespace {

// CRC16/MODBUS bit by bit: start from FFFF; for every byte, exclusive-or it
// into the low-order byte, then eight times shift right and, where a 1 was
// shifted out, exclusive-or with the reflected polynomial A001.
unsigned crc16_modbus(const Bytes& bytes) {
    unsigned crc = 0xFFFF;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1;
        }
    }
    return crc;
}

unsigned char low_byte(unsigned value) {
    return static_cast<unsigned char>(value & 0xFFU);
}

}  // namespace

Bytes with_crc(Bytes body) {
    const unsigned crc = crc16_modbus(body);
    body.push_back(low_byte(crc));
    body.push_back(low_byte(crc >> 8));
    return body;
}

Bytes command(int address, int value) {
    return with_crc({low_byte(static_cast<unsigned>(address)), 0x06, 0x05, 0x05, 0x00,
                     low_byte(static_cast<unsigned>(value))});
}

Bytes reply(int address, int function, unsigned short status) {
    return with_crc({low_byte(static_cast<unsigned>(address)),
                     low_byte(static_cast<unsigned>(function)), 0x02,
                     low_byte(static_cast<unsigned>(status) >> 8U), low_byte(status)});
}

}  // namespace testsupport
