/*
 * Feeds bytes to a reply framer at chosen instants and checks what it hands out, and when. The
 * bytes are copied into the framer's own buffer and announced with their arrival time; each later
 * question hands out nothing, a frame, or an empty frame when only an echo came. A frame ends by
 * silence on the bus with a matching checksum, by the frame timeout, or by a full buffer. All
 * instants are offsets from one start, so nothing waits on a real clock.
 */
#include "gate/reply_framer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gate/bus_timing.h"
#include "gate/command_frame.h"

namespace {

using gate::Bytes;
using gate::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const Bytes kReply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};
// kReply with its two checksum bytes zeroed, so the checksum cannot match.
const Bytes kBrokenReply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00};
// The command frames "gate 1 red" and "gate 2 red".
const gate::CommandFrame kGateOneRed = {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x06};
const gate::CommandFrame kGateTwoRed = {0x02, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x35};

TEST(InterFrameGap, IsThreeAndAHalfElevenBitCharactersUpTo19200ThenFixed) {
    // 3.5 characters of 11 bits are 38.5 bits; at 9600 baud that is 4010416.67 ns, cut to whole
    // nanoseconds.
    EXPECT_EQ(gate::inter_frame_gap(9600).count(), 4010416);
    EXPECT_EQ(gate::inter_frame_gap(19200).count(), 2005208);
    EXPECT_EQ(gate::inter_frame_gap(38400), microseconds(1750));
    EXPECT_EQ(gate::inter_frame_gap(115200), microseconds(1750));
}

// Bytes arriving on the bus at given offsets, and the framer asked at given
// offsets: what it hands out, and when.
struct Arrival {
    microseconds at;
    Bytes bytes;
};
struct Ask {
    microseconds at;
    // nullopt means nothing may be handed out yet. Empty Bytes are a different answer: a frame was
    // taken, but nothing was left after the echo.
    std::optional<Bytes> reply;
};

class Framing : public testing::Test {
  protected:
    // Merges the two lists in time order: everything that arrived up to and including the instant
    // of an ask is fed before that ask. Both lists must be sorted, and an arrival after the last
    // ask is not fed. Further calls in one test go on with the same framer, so their offsets must
    // keep growing.
    void run(const std::vector<Arrival>& arrivals, const std::vector<Ask>& asks,
             const gate::CommandFrame* echo = nullptr) {
        std::size_t next = 0;
        for (const Ask& ask : asks) {
            while (next < arrivals.size() && arrivals[next].at <= ask.at) {
                feed(arrivals[next]);
                ++next;
            }
            SCOPED_TRACE(testing::Message() << "asked at " << ask.at.count() << " us");
            EXPECT_EQ(framer_.take(start_ + ask.at, echo), ask.reply);
        }
    }

    void feed(const Arrival& arrival) {
        // Guards the memcpy below against running past the framer's buffer.
        ASSERT_LE(arrival.bytes.size(), framer_.space_left());
        std::memcpy(framer_.space(), arrival.bytes.data(), arrival.bytes.size());
        // Must follow the copy: this is what tells the framer how many bytes it now holds and when
        // they came.
        framer_.appended(arrival.bytes.size(), start_ + arrival.at);
    }

    const Clock::time_point start_ = Clock::now();
    // At 9600 baud the gap is about 4010 us, so the tests ask just before or after it; the frame
    // timeout is 20000 us.
    gate::ReplyFramer framer_{gate::inter_frame_gap(9600), milliseconds(20)};
};

TEST_F(Framing, AWholeReplyIsHandedOutOnceTheBusHasBeenSilentForTheGap) {
    run({{microseconds(0), kReply}}, {{microseconds(1000), std::nullopt},
                                      {microseconds(4000), std::nullopt},
                                      {microseconds(4100), kReply},
                                      {microseconds(30000), std::nullopt}});
}

TEST_F(Framing, AReplySplitOverReadsIsGatheredIntoOne) {
    const Bytes head(kReply.begin(), kReply.begin() + 3);
    const Bytes tail(kReply.begin() + 3, kReply.end());
    // The silence is counted from the last piece: 2000 + 4010 = 6010 us, so 5000 is too early and
    // 6100 is late enough.
    run({{microseconds(0), head}, {microseconds(2000), tail}}, {{microseconds(1000), std::nullopt},
                                                                {microseconds(5000), std::nullopt},
                                                                {microseconds(6100), kReply}});
}

TEST_F(Framing, AReplyBeganWhenItsFirstPieceWasRead) {
    const Bytes head(kReply.begin(), kReply.begin() + 3);
    const Bytes tail(kReply.begin() + 3, kReply.end());
    feed({microseconds(100), head});
    feed({microseconds(2000), tail});
    EXPECT_EQ(framer_.began(), start_ + microseconds(100));
    // The take empties the framer; without it the next piece would belong to the same reply.
    ASSERT_EQ(framer_.take(start_ + microseconds(6100), nullptr), kReply);
    feed({microseconds(50000), kReply});
    EXPECT_EQ(framer_.began(), start_ + microseconds(50000));
}

TEST_F(Framing, APieceThatFailsTheChecksumWaitsForTheRestUpToTheFrameTimeout) {
    const Bytes head(kReply.begin(), kReply.begin() + 3);
    const Bytes tail(kReply.begin() + 3, kReply.end());
    // At 4100 us the gap has passed, but three bytes fail the checksum and are held. The tail at
    // 12000 us completes them, and the gap then ends at 16010 us.
    run({{microseconds(0), head}, {microseconds(12000), tail}},
        {{microseconds(4100), std::nullopt},
         {microseconds(11000), std::nullopt},
         {microseconds(16100), kReply}});
}

TEST_F(Framing, ABrokenReplyIsHandedOutAtTheFrameTimeout) {
    // The frame timeout itself counts as reached: held at 19900 us, handed out at 20000 us,
    // checksum still wrong.
    run({{microseconds(0), kBrokenReply}}, {{microseconds(4100), std::nullopt},
                                            {microseconds(19900), std::nullopt},
                                            {microseconds(20000), kBrokenReply}});
}

TEST_F(Framing, TwoRepliesFiftyMillisecondsApartAreTwo) {
    run({{microseconds(0), kReply}, {microseconds(50000), kReply}},
        {{microseconds(10000), kReply},
         {microseconds(50000), std::nullopt},
         {microseconds(60000), kReply}});
}

TEST_F(Framing, ShortBytesNeverPassAsAReplyBeforeTheFrameTimeout) {
    // FF FF carries the checksum of nothing.
    run({{microseconds(0), Bytes{0xFF, 0xFF}}},
        {{microseconds(5000), std::nullopt}, {microseconds(20000), Bytes{0xFF, 0xFF}}});
}

TEST_F(Framing, AFullBufferIsHandedOutAtOnce) {
    // Parentheses, not braces: this is kCapacity bytes of 0x55, not a list of two bytes.
    const Bytes noise(gate::ReplyFramer::kCapacity, 0x55);
    run({{microseconds(0), noise}}, {{microseconds(0), noise}});
    EXPECT_EQ(framer_.space_left(), gate::ReplyFramer::kCapacity);
}

TEST_F(Framing, TheEchoOfTheFrameSentIsCutOff) {
    const Bytes echo(kGateOneRed.begin(), kGateOneRed.end());
    Bytes burst = echo;
    burst.insert(burst.end(), kReply.begin(), kReply.end());
    // Echo and reply arrive as one burst of 8 + 7 bytes, and only the 7 come out.
    run({{microseconds(0), burst}}, {{microseconds(4100), kReply}}, &kGateOneRed);
    run({{microseconds(10000), echo}}, {{microseconds(14200), Bytes{}}}, &kGateOneRed);
    // The echo is taken alone after its own gap, at 24010 us, before the reply arrives at 26000
    // us.
    run({{microseconds(20000), echo}, {microseconds(26000), kReply}},
        {{microseconds(25000), Bytes{}}, {microseconds(30200), kReply}}, &kGateOneRed);
}

TEST_F(Framing, WithoutEchoExpectedAFrameLikeTheOneSentStaysAReply) {
    const Bytes echo(kGateOneRed.begin(), kGateOneRed.end());
    run({{microseconds(0), echo}}, {{microseconds(4100), echo}});
    // An echo is expected here, but of the frame for gate 2; the bytes differ, so nothing is cut
    // off.
    run({{microseconds(10000), echo}}, {{microseconds(14200), echo}}, &kGateTwoRed);
}

TEST_F(Framing, TheNextDeadlineIsTheGapThenTheFrameTimeout) {
    feed({microseconds(0), kBrokenReply});
    EXPECT_EQ(framer_.next_deadline(start_ + microseconds(1000)),
              start_ + gate::inter_frame_gap(9600));
    // The gap ended at 4010 us without a valid frame, so the frame timeout is the next instant
    // worth waking for.
    EXPECT_EQ(framer_.next_deadline(start_ + microseconds(5000)), start_ + milliseconds(20));
}

}  // namespace
