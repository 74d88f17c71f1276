/*
 * Compares built command frames with complete byte sequences written out by hand, so the checksum
 * is not computed a second time by the test.
 */
#include "gate/command_frame.h"

#include <gtest/gtest.h>

#include <vector>
#include "tools/bytes.h"

namespace {

using tools::Bytes;

Bytes frame_bytes(int address, int value) {
    const gate::CommandFrame frame = gate::build_command_frame(address, value);
    return Bytes(frame.begin(), frame.end());
}

TEST(CommandFrame, MatchesTheWorkedFrames) {
    // Address 10 goes out as 0A and value 2 as the sixth byte. The last two bytes are the
    // checksum, which changes with either: value 3 gives D9 06 for gate 1 but D9 35 for gate 2.
    const struct {
        int address;
        int value;
        Bytes wire;
    } cases[] = {
        {1, 1, {0x01, 0x06, 0x05, 0x05, 0x00, 0x01, 0x58, 0xC7}},
        {1, 3, {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x06}},
        {1, 0, {0x01, 0x06, 0x05, 0x05, 0x00, 0x00, 0x99, 0x07}},
        {2, 3, {0x02, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x35}},
        {3, 3, {0x03, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD8, 0xE4}},
        {10, 2, {0x0A, 0x06, 0x05, 0x05, 0x00, 0x02, 0x19, 0xBD}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_bytes(c.address, c.value), c.wire) << c.address << "/" << c.value;
    }
}

}  // namespace
