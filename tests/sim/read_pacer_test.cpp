/*
 * Checks when waiting bytes may be read, and how many, so that a paced bus delivers no faster than
 * its wire. readable() starts a run, due() and allowance() tell when and how much to read, and
 * drained() reports what was asked for and what came. Time is passed in, so nothing sleeps.
 */
#include "sim/read_pacer.h"

#include <gtest/gtest.h>

namespace {

using gatesim::Duration;
using gatesim::kMostPerRead;
using gatesim::ReadPacer;
using gatesim::TimePoint;
using gatesim::WireTiming;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const TimePoint kStart{std::chrono::seconds(100)};

TEST(ReadPacer, UnpacedWhatWaitsIsReadAtOnce) {
    ReadPacer pacer{WireTiming()};
    EXPECT_FALSE(pacer.due());
    EXPECT_EQ(pacer.allowance(kStart), 0U);
    pacer.readable(kStart);
    EXPECT_EQ(pacer.due(), kStart);
    EXPECT_EQ(pacer.allowance(kStart), kMostPerRead);
    // A read that came back full may have left more, so the run goes on; the 3 bytes below show
    // that nothing is left.
    pacer.drained(kMostPerRead, kMostPerRead);
    EXPECT_EQ(pacer.allowance(kStart), kMostPerRead);
    pacer.drained(kMostPerRead, 3);
    EXPECT_FALSE(pacer.due());
}

// At 9600 bit/s a character takes 1.0417 ms.
TEST(ReadPacer, PacedAByteIsReadOnlyOnceTheWireHasCarriedIt) {
    const WireTiming wire(9600);
    ReadPacer pacer(wire);
    pacer.readable(kStart);
    EXPECT_EQ(pacer.due(), kStart + wire.characters(1));
    EXPECT_EQ(pacer.allowance(kStart + milliseconds(1)), 0U);
    EXPECT_EQ(pacer.allowance(kStart + wire.characters(1)), 1U);
    // 10 ms / 1.0417 ms is 9.6, and a character still on the wire does not count.
    EXPECT_EQ(pacer.allowance(kStart + milliseconds(10)), 9U);
    pacer.drained(9, 9);
    EXPECT_EQ(pacer.due(), kStart + wire.characters(10));
    EXPECT_EQ(pacer.allowance(kStart + milliseconds(10)), 0U);
    // 19 characters have passed in 20 ms; less the 9 already read, that leaves 10.
    EXPECT_EQ(pacer.allowance(kStart + milliseconds(20)), 10U);
}

TEST(ReadPacer, ALateReadTakesWhatTheWireCarriedMeanwhileUpToOneReadsWorth) {
    const WireTiming wire(9600);
    ReadPacer pacer(wire);
    pacer.readable(kStart);
    EXPECT_EQ(pacer.allowance(kStart + milliseconds(100)), 96U);
    EXPECT_EQ(pacer.allowance(kStart + std::chrono::seconds(10)), kMostPerRead);
}

TEST(ReadPacer, AShortReadEndsTheRunAndTheNextStartsWhenBytesAreSeen) {
    const WireTiming wire(9600);
    ReadPacer pacer(wire);
    pacer.readable(kStart);
    pacer.drained(9, 4);
    EXPECT_FALSE(pacer.due());
    const TimePoint later = kStart + milliseconds(500);
    pacer.readable(later);
    // The idle time earns nothing: counting starts afresh at the new moment.
    EXPECT_EQ(pacer.due(), later + wire.characters(1));
    EXPECT_EQ(pacer.allowance(later + milliseconds(5)), 4U);
}

TEST(ReadPacer, ReadsAreDueNoMoreOftenThanTheShortestSlice) {
    const WireTiming wire(115200);  // 86.8 us a character
    ReadPacer pacer(wire);
    pacer.readable(kStart);
    EXPECT_EQ(pacer.due(), kStart + gatesim::kShortestSlice);
    // 11 characters take 955 us and a twelfth would end at 1042 us.
    EXPECT_EQ(pacer.allowance(kStart + gatesim::kShortestSlice), 11U);
}

// Reads at every due moment for 10 s of wire time at 9600 bit/s: exactly
// the 9,600 characters that the wire carries, with no rounding gained.
TEST(ReadPacer, AFloodIsTakenAtTheSpeedOfTheWire) {
    const WireTiming wire(9600);
    ReadPacer pacer(wire);
    pacer.readable(kStart);
    std::size_t read = 0;
    while (*pacer.due() <= kStart + std::chrono::seconds(10)) {
        // Each read comes 300 us late. If that delay moved the start of the run, the total would
        // fall short of 9600.
        const TimePoint now = *pacer.due() + microseconds(300);
        const std::size_t allowance = pacer.allowance(now);
        // An allowance of zero would never move due(), and the loop would not end.
        ASSERT_GT(allowance, 0U);
        read += allowance;
        pacer.drained(allowance, allowance);
    }
    EXPECT_EQ(read, 9600U);
}

TEST(ReadPacer, ForgottenNothingWaits) {
    ReadPacer pacer{WireTiming(9600)};
    pacer.readable(kStart);
    pacer.forget();
    EXPECT_FALSE(pacer.due());
    EXPECT_EQ(pacer.allowance(kStart + milliseconds(100)), 0U);
}

}  // namespace
