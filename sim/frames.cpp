/*
 * Recognises and decodes commands and builds replies, with the checksum taken from tools::crc16 in
 * both directions. decode_command checks nothing itself, so is_command has to accept the frame
 * first. The two reply builders differ only in the function code they pass to reply_of.
 */
#include "sim/frames.h"

#include "tools/crc16.h"

namespace gatesim {

namespace {

// The checksum covers the first 6 of the 8 bytes; its own two bytes follow at this offset.
constexpr std::size_t kChecked = kCommandSize - 2;

std::uint16_t big_endian(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

Bytes reply_of(unsigned char address, unsigned char function, std::uint16_t status) {
    Bytes reply = {
        address,
        function,
        kReplyByteCount,
        static_cast<unsigned char>(status >> 8),
        static_cast<unsigned char>(status & 0xFF),
    };
    // Computed before the insert, so it covers only the five bytes above.
    const auto crc = tools::crc16(reply);
    reply.insert(reply.end(), crc.begin(), crc.end());
    return reply;
}

}  // namespace

bool is_command(const unsigned char* frame) {
    if (frame[1] != kWriteSingleRegister || big_endian(frame + 2) != kColourRegister) {
        return false;
    }
    const auto crc = tools::crc16(frame, kChecked);
    return frame[kChecked] == crc[0] && frame[kChecked + 1] == crc[1];
}

Command decode_command(const unsigned char* frame) {
    // The value follows address, function and register: 00 03 at offsets 4 and 5 gives 3.
    return {frame[0], big_endian(frame + 4)};
}

Bytes status_reply(unsigned char address, std::uint16_t status) {
    return reply_of(address, kReadHoldingRegisters, status);
}

Bytes refusal_reply(unsigned char address, std::uint16_t status) {
    return reply_of(address, kRefusalFunction, status);
}

}  // namespace gatesim
