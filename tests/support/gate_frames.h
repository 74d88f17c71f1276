// Frames of the gate bus as the tests write and expect them.
#pragma once

#include "support/pty_pair.h"

namespace testsupport {

// The command frame that the controller sends to `address` for `value`.
Bytes command(int address, int value);

// A reply of `function` carrying `status` (address, function, 02, status,
// checksum), 7 bytes.
Bytes reply(int address, int function, unsigned short status);

}  // namespace testsupport
