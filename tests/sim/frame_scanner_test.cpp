/*
 * Feeds byte streams to a FrameScanner one byte at a time and checks both of its outputs: the
 * frames push() returns and the bytes take_discarded() hands over. scan() runs a whole stream
 * through a fresh scanner, so no case affects the next; two tests drive a scanner directly to look
 * at it between bytes.
 */
#include "sim/frame_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gatesim::Bytes;

const Bytes kGate1Red = {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x06};
const Bytes kGate2Red = {0x02, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x35};

struct Scanned {
    std::vector<Bytes> frames;
    Bytes discarded;
};

Scanned scan(const Bytes& stream) {
    gatesim::FrameScanner scanner;
    Scanned result;
    for (unsigned char byte : stream) {
        if (auto frame = scanner.push(byte)) {
            result.frames.push_back(*frame);
        }
    }
    result.discarded = scanner.take_discarded();
    return result;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Surrounded {
    std::string what;
    Bytes before;
};

// Bytes that belong to no command frame, ahead of a good one.
TEST(FrameScanner, FindsTheFrameBehindBytesOfNoFrameAndDiscardsExactlyThose) {
    // Some cases open like a command. After "the start of a command" the first eight bytes are 01
    // 06 05 05 00 02 06 05, whose checksum fails, yet the good frame begins at the sixth of them:
    // dropping all eight would lose it.
    const std::vector<Surrounded> cases = {
        {"one noise byte", {0x55}},
        {"seven noise bytes", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {"a command with a bad checksum", {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x07}},
        {"a read request with a good checksum", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}},
        {"a write to another register", {0x01, 0x06, 0x05, 0x06, 0x00, 0x03, 0x29, 0x06}},
        {"the start of a command", {0x01, 0x06, 0x05, 0x05, 0x00}},
        {"a status reply", {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}},
    };
    for (const auto& c : cases) {
        const Scanned scanned = scan(c.before + kGate2Red);
        EXPECT_EQ(scanned.frames, std::vector<Bytes>{kGate2Red}) << c.what;
        EXPECT_EQ(scanned.discarded, c.before) << c.what;
    }
}

TEST(FrameScanner, FindsFramesBackToBack) {
    const Scanned scanned = scan(kGate1Red + kGate2Red + kGate1Red);
    EXPECT_EQ(scanned.frames, (std::vector<Bytes>{kGate1Red, kGate2Red, kGate1Red}));
    EXPECT_TRUE(scanned.discarded.empty());
}

TEST(FrameScanner, HoldsAnIncompleteFrameUntilItsLastByteComes) {
    gatesim::FrameScanner scanner;
    for (std::size_t i = 0; i + 1 < kGate1Red.size(); ++i) {
        EXPECT_FALSE(scanner.push(kGate1Red[i]).has_value()) << "byte " << i;
    }
    // The seven bytes held so far may still become a frame, so they do not count as discarded.
    EXPECT_TRUE(scanner.take_discarded().empty());
    EXPECT_EQ(scanner.push(kGate1Red.back()), kGate1Red);
}

TEST(FrameScanner, ReportsDiscardedBytesOnlyOnce) {
    gatesim::FrameScanner scanner;
    for (unsigned char byte : Bytes{0x55, 0xAA} + kGate1Red) {
        scanner.push(byte);
    }
    EXPECT_EQ(scanner.take_discarded(), (Bytes{0x55, 0xAA}));
    EXPECT_TRUE(scanner.take_discarded().empty());
}

}  // namespace
