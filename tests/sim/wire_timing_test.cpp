/*
 * Pins the arithmetic of wire timing, byte arrival and reply planning to exact nanosecond values,
 * without waiting or reading a clock. The first tests compare WireTiming with literals; the later
 * ones build their expected times on timing.characters(), so a fault there is best looked for in
 * the first tests. A WireTiming made without a baud rate is unpaced: everything on it takes zero
 * time. Replies are planned from one shared seven-byte frame and one shared start time.
 */
#include "sim/wire_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/chunk.h"

namespace {

using gatesim::Duration;
using gatesim::TimePoint;
using gatesim::WireTiming;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Expected values for one baud rate, cut to whole nanoseconds, not rounded: ten bits at 9600 baud
// take 1041666.67 ns and are listed as 1041666.
struct Speed {
    unsigned baud;
    nanoseconds character;
    nanoseconds silent_interval;
};

TEST(WireTiming, CharacterOf10BitsAndT35Of11BitCharactersFixedAbove19200) {
    // The silent interval is 3.5 * 11 = 38.5 bit times, at 9600 baud 4010416 ns. 19200 and 19201
    // stand on either side of the switch to the fixed 1750000 ns; by the formula 19201 would still
    // give about 2.005 ms.
    const std::vector<Speed> cases = {
        {1200, nanoseconds(8333333), nanoseconds(32083333)},
        {9600, nanoseconds(1041666), nanoseconds(4010416)},
        {19200, nanoseconds(520833), nanoseconds(2005208)},
        {19201, nanoseconds(520806), nanoseconds(1750000)},
        {115200, nanoseconds(86805), nanoseconds(1750000)},
    };
    for (const auto& c : cases) {
        const WireTiming timing(c.baud);
        EXPECT_EQ(timing.characters(1), c.character) << c.baud;
        EXPECT_EQ(timing.silent_interval(), c.silent_interval) << c.baud;
    }
}

TEST(WireTiming, AFrameTakesItsCharactersWithoutRoundingAddingUp) {
    const WireTiming timing(9600);
    // Seven times the truncated 1041666 would be 7291662. The expected 7291666 comes only from
    // dividing all 70 bits at once and truncating a single time.
    EXPECT_EQ(timing.characters(7), nanoseconds(7291666));
    EXPECT_EQ(timing.characters(15), nanoseconds(15625000));
}

TEST(WireTiming, TheCharactersWithinASpanAreThoseThatFitInIt) {
    for (const unsigned baud : {50U, 1200U, 9600U, 115200U, 4000000U}) {
        const WireTiming timing(baud);
        for (const std::size_t count : {1U, 7U, 1000U, 123457U}) {
            const Duration span = timing.characters(count);
            // A span from characters() may be a fraction of a nanosecond short of the exact time,
            // yet must count as whole: 7291666 ns at 9600 baud holds 7 characters, 7291665 ns only
            // 6.
            EXPECT_EQ(timing.characters_within(span), count) << baud << " " << count;
            EXPECT_EQ(timing.characters_within(span - nanoseconds(1)), count - 1) << baud;
        }
        // An hour has 3600 * baud bits, at ten bits a character 360 * baud characters. At 4000000
        // baud, nanoseconds times baud would be 1.44e19, beyond a signed 64-bit integer.
        EXPECT_EQ(timing.characters_within(std::chrono::hours(1)), 360ULL * baud) << baud;
    }
}

TEST(WireTiming, UnpacedEverythingTakesNoTime) {
    const WireTiming unpaced;
    EXPECT_EQ(unpaced.characters(8), Duration::zero());
    // The fixed 1750000 ns of the fast speeds must not apply here, although no baud rate is set.
    EXPECT_EQ(unpaced.silent_interval(), Duration::zero());
}

// Lies away from the clock's epoch, so a result that lost its start time cannot match.
const TimePoint kStart{std::chrono::seconds(100)};

TEST(ArrivalClock, BytesOfOneReadArriveOneCharacterApart) {
    const WireTiming timing(9600);
    gatesim::ArrivalClock clock(timing);
    const auto ends = clock.arrive(kStart, 8);
    ASSERT_EQ(ends.size(), 8U);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        EXPECT_EQ(ends[i], kStart + timing.characters(i + 1)) << i;
    }
}

TEST(ArrivalClock, BytesReadWhileOthersStillArriveQueueBehindThem) {
    const WireTiming timing(9600);
    gatesim::ArrivalClock clock(timing);
    const TimePoint frame_end = clock.arrive(kStart, 8).back();
    // Eight characters end about 8.33 ms after the start, so a byte read at 1 ms waits for them
    // and ends at about 9.37 ms.
    EXPECT_EQ(clock.arrive(kStart + milliseconds(1), 1).back(), frame_end + timing.characters(1));
    // By 500 ms the line has long been idle, so the time counts from the read, not from the last
    // byte's end.
    EXPECT_EQ(clock.arrive(kStart + milliseconds(500), 1).back(),
              kStart + milliseconds(500) + timing.characters(1));
}

TEST(ArrivalClock, UnpacedBytesArriveWhenRead) {
    // The braces matter: with parentheses this line would declare a function.
    gatesim::ArrivalClock clock{WireTiming()};
    EXPECT_EQ(clock.arrive(kStart, 3), std::vector<TimePoint>(3, kStart));
}

const gatesim::Bytes kReply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};

TEST(PlanReply, PacedByteKFinishesKPlusOneCharactersAfterTheStart) {
    const WireTiming timing(9600);
    // std::nullopt asks for no split; a zero duration, as used further down, does split.
    const auto chunks = gatesim::plan_reply(kReply, kStart, timing, std::nullopt, "tx");
    ASSERT_EQ(chunks.size(), kReply.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        EXPECT_EQ(chunks[k].bytes, gatesim::Bytes{kReply[k]}) << k;
        EXPECT_EQ(chunks[k].due, kStart + timing.characters(k + 1)) << k;
        EXPECT_EQ(chunks[k].min_gap, Duration::zero()) << k;
        EXPECT_EQ(chunks[k].line, k + 1 == chunks.size() ? "tx" : "") << k;
    }
    EXPECT_EQ(chunks.back().due - kStart, nanoseconds(7291666));
}

TEST(PlanReply, UnpacedTheReplyIsOneWrite) {
    const auto chunks = gatesim::plan_reply(kReply, kStart, WireTiming(), std::nullopt, "tx");
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_EQ(chunks[0].bytes, kReply);
    EXPECT_EQ(chunks[0].due, kStart);
    EXPECT_EQ(chunks[0].line, "tx");
}

TEST(PlanReply, SplitUnpacedGivesTwoWritesThePauseApart) {
    const Duration pause = milliseconds(12);
    const auto chunks = gatesim::plan_reply(kReply, kStart, WireTiming(), pause, "tx");
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].bytes, (gatesim::Bytes{0x01, 0x03, 0x02}));
    EXPECT_EQ(chunks[0].due, kStart);
    EXPECT_EQ(chunks[0].line, "");
    EXPECT_EQ(chunks[1].bytes, (gatesim::Bytes{0x00, 0x05, 0x78, 0x47}));
    EXPECT_EQ(chunks[1].due, kStart + pause);
    // The pause shows both in the due time and as min_gap, which is zero for chunks of an unsplit
    // reply.
    EXPECT_EQ(chunks[1].min_gap, pause);
    EXPECT_EQ(chunks[1].line, "tx");
}

TEST(PlanReply, SplitWithoutPauseStillGivesTwoWrites) {
    const auto chunks = gatesim::plan_reply(kReply, kStart, WireTiming(), Duration::zero(), "tx");
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].bytes.size(), 3U);
    EXPECT_EQ(chunks[1].bytes.size(), 4U);
}

TEST(PlanReply, SplitPacedPausesTheWireAfterTheByteCount) {
    const WireTiming timing(9600);
    const Duration pause = milliseconds(2);
    const auto chunks = gatesim::plan_reply(kReply, kStart, timing, pause, "tx");
    ASSERT_EQ(chunks.size(), kReply.size());
    EXPECT_EQ(chunks[2].due, kStart + timing.characters(3));
    // The pause moves the fourth byte and all after it: 4166666 + 2000000 = 6166666 ns after the
    // start, while the third still ends at 3125000 ns.
    EXPECT_EQ(chunks[3].due, kStart + timing.characters(4) + pause);
    EXPECT_EQ(chunks[3].min_gap, pause);
    EXPECT_EQ(chunks[6].due, kStart + timing.characters(7) + pause);
}

TEST(TimedBytes, BytesDueTogetherShareAWrite) {
    const TimePoint later = kStart + milliseconds(1);
    // The two lists run in parallel, one time for each byte; neighbours with equal times merge
    // into one chunk.
    const auto chunks = gatesim::timed_bytes({1, 2, 3, 4}, {kStart, kStart, later, later}, "echo");
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].bytes, (gatesim::Bytes{1, 2}));
    EXPECT_EQ(chunks[1].bytes, (gatesim::Bytes{3, 4}));
    EXPECT_EQ(chunks[1].due, later);
    EXPECT_EQ(chunks[1].line, "echo");
}

}  // namespace
