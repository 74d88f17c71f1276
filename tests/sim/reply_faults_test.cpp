/*
 * Checks the random choice of what happens to a reply: sent, corrupted or dropped. apply() decides
 * the fate and changes a corrupted reply in place, so each call gets a fresh copy. The seed fixes
 * the whole sequence, which lets runs be compared.
 */
#include "sim/reply_faults.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/crc16.h"

namespace {

using gatesim::Bytes;
using gatesim::Fate;

const Bytes kReply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};

bool checksum_passes(const Bytes& reply) {
    const auto crc = tools::crc16(reply.data(), reply.size() - 2);
    return reply[reply.size() - 2] == crc[0] && reply.back() == crc[1];
}

// Goes by the length of a, so b must be at least as long.
std::size_t bytes_changed(const Bytes& a, const Bytes& b) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        changed += a[i] != b[i];
    }
    return changed;
}

TEST(ReplyFaults, ACorruptedReplyHasOneByteChangedAndNeverPassesItsChecksum) {
    // Many seeds, so that the change is tried in many places and not in one lucky one.
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        gatesim::ReplyFaults faults(0, 1, seed);
        Bytes reply = kReply;
        ASSERT_EQ(faults.apply(reply), Fate::kCorrupt);
        EXPECT_EQ(bytes_changed(reply, kReply), 1U) << "seed " << seed;
        EXPECT_FALSE(checksum_passes(reply)) << "seed " << seed;
    }
}

TEST(ReplyFaults, ProbabilitiesZeroAndOneAreNeverAndAlways) {
    gatesim::ReplyFaults none(0, 0, 7);
    // Both probabilities are 1 here, and the drop takes precedence.
    gatesim::ReplyFaults drop_all(1, 1, 7);
    for (int i = 0; i < 1000; ++i) {
        Bytes reply = kReply;
        EXPECT_EQ(none.apply(reply), Fate::kSend);
        EXPECT_EQ(reply, kReply);
        EXPECT_EQ(drop_all.apply(reply), Fate::kDrop);
    }
}

std::vector<Bytes> outcomes(double drop, double corrupt, std::uint32_t seed) {
    gatesim::ReplyFaults faults(drop, corrupt, seed);
    std::vector<Bytes> sent;
    for (int i = 0; i < 200; ++i) {
        Bytes reply = kReply;
        // An empty entry stands for a drop; a sent reply always has its seven bytes.
        sent.push_back(faults.apply(reply) == Fate::kDrop ? Bytes() : reply);
    }
    return sent;
}

TEST(ReplyFaults, OneSeedGivesTheSameFatesAndAnotherSeedOthers) {
    EXPECT_EQ(outcomes(0.3, 0.3, 42), outcomes(0.3, 0.3, 42));
    EXPECT_NE(outcomes(0.3, 0.3, 42), outcomes(0.3, 0.3, 43));
}

// The drops of a seed stay where they are when corruption is switched on.
TEST(ReplyFaults, TheDropsOfASeedDoNotDependOnTheCorruptionProbability) {
    const auto plain = outcomes(0.3, 0, 9);
    const auto corrupted = outcomes(0.3, 0.5, 9);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].empty(), corrupted[i].empty()) << i;
    }
}

TEST(ReplyFaults, DropsComeAtAboutTheirProbability) {
    std::size_t dropped = 0;
    for (const auto& sent : outcomes(0.25, 0, 1)) {
        dropped += sent.empty();
    }
    // 50 of 200 are expected, with a deviation of about 6, so the bounds lie nearly five
    // deviations away.
    EXPECT_GT(dropped, 20U);
    EXPECT_LT(dropped, 80U);
}

}  // namespace
