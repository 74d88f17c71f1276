// The checks that a gathered gate reply passes before it reaches the command
// queue, with their log lines. Main thread only (the polling loop).
#pragma once

#include <optional>

#include "gate/reply_framer.h"

namespace gate {

// What the controller reads of a reply: the address at byte 0, the function
// code at byte 1 and the status word from bytes n-4 (high) and n-3 (low).
struct ReplyFields {
    unsigned char address;
    unsigned char function;
    unsigned short status;
};

// Writes the reply on standard output, each byte in lower-case hexadecimal
// without prefix and a blank ("1 3 2 0 5 78 47 "), and switches standard
// output to hexadecimal integers for good.
void dump_reply(const Bytes& reply);

// The fields of a reply whose checksum is good, after "crc check ok!" on
// standard output unless `quiet`. Nothing for a reply of fewer than 4 bytes
// ("short reply dropped: N" on standard error) or with a bad checksum ("check
// gate status failed, crc error: " with the received and the expected bytes
// in decimal on standard error).
std::optional<ReplyFields> check_reply(const Bytes& reply, bool quiet = false);

}  // namespace gate
