/*
 * Compares frames from the frame builder with frames written out in full, so that a wrong checksum
 * or a swapped byte order shows up here and not in tests that only use the frames.
 */
#include "support/gate_frames.h"

#include <gtest/gtest.h>

namespace {

using testsupport::Bytes;

// The worked frames of the gate bus, byte for byte.
TEST(GateFrames, MatchTheWorkedFrames) {
    // The last case pins the start value of the checksum: an empty body never enters the loop, so
    // FFFF is appended unchanged as FF FF.
    const struct {
        const char* what;
        Bytes built;
        Bytes wire;
    } cases[] = {
        {"gate 1 green",
         testsupport::command(1, 1),
         {0x01, 0x06, 0x05, 0x05, 0x00, 0x01, 0x58, 0xC7}},
        {"gate 1 red",
         testsupport::command(1, 3),
         {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x06}},
        {"gate 2 red",
         testsupport::command(2, 3),
         {0x02, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x35}},
        {"gate 3 red",
         testsupport::command(3, 3),
         {0x03, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD8, 0xE4}},
        {"gate 10 yellow",
         testsupport::command(10, 2),
         {0x0A, 0x06, 0x05, 0x05, 0x00, 0x02, 0x19, 0xBD}},
        {"status reply", testsupport::reply(1, 3, 5), {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}},
        {"checksum of nothing", testsupport::with_crc({}), {0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.wire) << c.what;
    }
}

}  // namespace
