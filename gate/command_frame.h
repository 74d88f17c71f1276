// The command frame of the gate bus: Modbus RTU function 6 (write single
// register) writing the commanded colour into register 0x0505 of one gate.
#pragma once

#include <array>
#include <cstdint>

namespace gate {

constexpr std::size_t kCommandFrameSize = 8;
constexpr unsigned char kFunctionWriteSingleRegister = 0x06;
constexpr unsigned char kFunctionReadHoldingRegisters = 0x03;
constexpr std::uint16_t kColourRegister = 0x0505;

using CommandFrame = std::array<unsigned char, kCommandFrameSize>;

// address, 06, 05 05, 00, value, then the CRC16/MODBUS of those six bytes, the
// low-order byte first (Modbus over Serial Line V1.02, 2.5.1.2). Only the low
// 8 bits of `address` and of `value` are sent: address 300 goes out as 0x2C.
CommandFrame build_command_frame(int address, int value);

}  // namespace gate
