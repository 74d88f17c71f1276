// The two frames of the gate bus as a gate sees them: the controller's command
// (Modbus function 6, write single register, into the colour register) and the
// gate's status reply, laid out as a Modbus function 3 response carrying one
// register. Both end with CRC16/MODBUS, low-order byte first, and carry 16-bit
// values high byte first (Modbus over Serial Line V1.02, 2.5.1.2; Modbus
// Application Protocol V1.1b3, 4.2). Pure functions: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include "tools/bytes.h"

namespace gatesim {

using tools::Bytes;

constexpr std::size_t kCommandSize = 8;
constexpr std::size_t kReplySize = 7;
constexpr unsigned char kWriteSingleRegister = 0x06;
constexpr unsigned char kReadHoldingRegisters = 0x03;
// The function code of a refusing gate's answer: any code but 3 refuses.
constexpr unsigned char kRefusalFunction = 0x0F;
constexpr std::uint16_t kColourRegister = 0x0505;
constexpr unsigned char kReplyByteCount = 2;

struct Command {
    unsigned char address;
    std::uint16_t value;
};

// True when the kCommandSize bytes at `frame` are a command: function 6,
// register 0x0505, and a checksum that matches the first six bytes.
bool is_command(const unsigned char* frame);

// Address and register value of a frame that is_command accepts.
Command decode_command(const unsigned char* frame);

// address, 03, 02, status high, status low, then the checksum: kReplySize bytes.
Bytes status_reply(unsigned char address, std::uint16_t status);

// The same with kRefusalFunction in place of 03.
Bytes refusal_reply(unsigned char address, std::uint16_t status);

}  // namespace gatesim
