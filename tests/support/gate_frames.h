// Frames of the gate bus as the tests write and expect them, built from the
// bytes that the Modbus RTU protocol fixes and a checksum of the tests' own,
// so that no expected frame comes from the code under test. Pure functions:
// any thread may call them.
#pragma once

#include "support/bytes.h"

namespace testsupport {

// `body` followed by its CRC16/MODBUS, the low-order byte first.
Bytes with_crc(Bytes body);

// The command frame that the controller sends to `address` for `value`
// (address, 06, 05 05, 00, value, checksum), 8 bytes; only the low 8 bits of
// each go out.
Bytes command(int address, int value);

// A reply of `function` carrying `status` (address, function, 02, status,
// checksum), 7 bytes.
Bytes reply(int address, int function, unsigned short status);

}  // namespace testsupport
