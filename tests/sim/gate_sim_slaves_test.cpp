// gate-sim's gates that behave as some real slaves do, through the built
// binary on the bus it links: a half-duplex gate, deaf while it answers; a
// gate late by a random amount on top of its delay, drawn from the seed; and
// a gate whose replies carry a fixed address.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim_process.h"
#include "tools/crc16.h"

namespace {

using simtest::Bytes;
using simtest::command;
using simtest::SimProcess;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using State = std::map<int, int>;

constexpr unsigned char kGreen = 1;
constexpr unsigned char kRed = 3;
constexpr unsigned char kStatusFunction = 0x03;
constexpr unsigned char kRefusalFunction = 0x0F;
constexpr unsigned char kOpening = 2;
constexpr unsigned char kClosing = 4;
constexpr unsigned char kClosed = 5;

// A reply of `function` from `address` with the status `code`, checksum
// included.
Bytes reply(unsigned char address, unsigned char function, unsigned char code) {
    Bytes frame = {address, function, 0x02, 0x00, code};
    const auto crc = tools::crc16(frame);
    frame.insert(frame.end(), crc.begin(), crc.end());
    return frame;
}

std::string rx_line(unsigned char address, unsigned char value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line = "rx";
    for (unsigned char byte : command(address, value)) {
        line += {' ', kDigits[byte >> 4], kDigits[byte & 0x0F]};
    }
    return line;
}

// How a gate is made half-duplex: an option, or a command once running.
struct HalfDuplex {
    std::vector<std::string> options;
    const char* command;  // nullptr for none
};

// Gate 1 answers 300 ms late on a paced line. Its red, right behind its
// green, begins to reach it while it is busy with green: missed. Gate 2 is
// not busy and hears its own.
TEST(GateSimHalfDuplex, AGateMissesWhatReachesItWhileItAnswersAndHearsAgainAfter) {
    const std::vector<std::string> paced = {"--gates=1-2", "--baud=9600"};
    const HalfDuplex cases[] = {
        {{"--half-duplex=1"}, nullptr},
        {{}, "half-duplex 1 on"},
    };
    for (const HalfDuplex& c : cases) {
        SCOPED_TRACE(c.command ? c.command : c.options.front());
        std::vector<std::string> options = paced;
        options.insert(options.end(), c.options.begin(), c.options.end());
        SimProcess sim(options);
        if (c.command != nullptr) {
            ASSERT_EQ(sim.tell(c.command), std::string("ok ") + c.command);
        }
        ASSERT_EQ(sim.tell("delay 1 300"), "ok delay 1 300");
        sim.send(simtest::concat({command(1, kGreen), command(1, kRed), command(2, kRed)}));
        EXPECT_EQ(sim.read_exactly(2 * simtest::kReplyLength),
                  simtest::concat(
                      {reply(1, kStatusFunction, kOpening), reply(2, kStatusFunction, kClosing)}));
        EXPECT_TRUE(sim.read_until_quiet().empty());
        EXPECT_EQ(
            sim.wait_for_lines({"rx ", "ignored "}, 4),
            (std::vector<std::string>{rx_line(1, kGreen), rx_line(1, kRed),
                                      "ignored" + rx_line(1, kRed).substr(2), rx_line(2, kRed)}));
        EXPECT_EQ(sim.state(), (State{{1, kGreen}, {2, kRed}}));

        // Its reply out, it hears the next frame.
        sim.send(command(1, kRed));
        EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), reply(1, kStatusFunction, kClosing));
        EXPECT_EQ(sim.state(), (State{{1, kRed}, {2, kRed}}));

        // Full duplex again: both frames are heard and answered in turn.
        ASSERT_EQ(sim.tell("half-duplex 1 off"), "ok half-duplex 1 off");
        sim.send(simtest::concat({command(1, kGreen), command(1, kRed)}));
        EXPECT_EQ(sim.read_exactly(2 * simtest::kReplyLength),
                  simtest::concat(
                      {reply(1, kStatusFunction, kOpening), reply(1, kStatusFunction, kClosing)}));
        EXPECT_EQ(sim.state(), (State{{1, kRed}, {2, kRed}}));
        EXPECT_EQ(sim.wait_for_lines({"ignored "}, 1, milliseconds(0)).size(), 1U);
    }
}

// The time from each of `count` commands to its reply, one after the other.
std::vector<milliseconds> reply_times(SimProcess& sim, std::size_t count) {
    std::vector<milliseconds> times;
    for (std::size_t i = 0; i < count; ++i) {
        const auto sent = Clock::now();
        sim.send(command(1, kRed));
        EXPECT_EQ(sim.read_exactly(simtest::kReplyLength).size(), simtest::kReplyLength);
        times.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - sent));
    }
    return times;
}

struct Jittered {
    std::vector<std::string> options;
    std::vector<std::string> commands;
    milliseconds delay;  // the fixed part
};

// Up to a second at random on top of the delay. The draws of seed 7 and of
// seed 1 lie apart by 824 ms at the second reply; the same seed draws the same
// again, within what a loaded machine adds. Lower bounds only otherwise.
TEST(GateSimJitter, AGateAnswersLaterThanItsDelayByAnAmountDrawnFromTheSeed) {
    constexpr std::size_t kReplies = 4;
    constexpr milliseconds kSameDraw{300};
    const Jittered cases[] = {
        {{"--seed=7", "--reply-jitter-ms=1000"}, {}, milliseconds(0)},
        {{"--seed=7"}, {"delay 1 200", "jitter 1 1000"}, milliseconds(200)},
        {{"--seed=1", "--reply-jitter-ms=1000"}, {}, milliseconds(0)},
    };
    std::vector<std::vector<milliseconds>> drawn;  // less the delay
    for (const Jittered& c : cases) {
        std::vector<std::string> options = {"--gates=1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        SimProcess sim(options);
        for (const std::string& line : c.commands) {
            ASSERT_EQ(sim.tell(line), "ok " + line);
        }
        std::vector<milliseconds> times = reply_times(sim, kReplies);
        for (milliseconds& time : times) {
            EXPECT_GE(time, c.delay) << testing::PrintToString(c.options);
            time -= c.delay;
        }
        drawn.push_back(times);
    }
    bool apart = false;
    for (std::size_t i = 0; i < kReplies; ++i) {
        const milliseconds again = drawn[1][i] - drawn[0][i];
        EXPECT_LT(std::max(again, -again), kSameDraw) << "reply " << i;
        const milliseconds other = drawn[2][i] - drawn[0][i];
        apart = apart || std::max(other, -other) > kSameDraw;
    }
    EXPECT_TRUE(apart) << "seed 1 drew as seed 7 did";
}

// Its own colour changes as ever; only the address in its replies is fixed.
TEST(GateSimReplyAddress, AGateAnswersWithTheAddressItIsGivenWhateverItIsAsked) {
    SimProcess sim({"--gates=1-2"});
    EXPECT_EQ(sim.tell("reply-address 2 9"), "ok reply-address 2 9");
    sim.send(command(2, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), reply(9, kStatusFunction, kClosing));
    sim.send(command(1, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), reply(1, kStatusFunction, kClosing));
    EXPECT_EQ(sim.tell("refuse 2 on"), "ok refuse 2 on");
    sim.send(command(2, kGreen));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), reply(9, kRefusalFunction, kClosed));
    // Address 9 is no gate on the bus for all that.
    sim.send(command(9, kRed));
    EXPECT_TRUE(sim.read_until_quiet().empty());
    EXPECT_EQ(sim.state(), (State{{1, kRed}, {2, kRed}}));

    EXPECT_EQ(sim.tell("reply-address 2 2"), "ok reply-address 2 2");
    EXPECT_EQ(sim.tell("refuse 2 off"), "ok refuse 2 off");
    sim.send(command(2, kRed));
    EXPECT_EQ(sim.read_exactly(simtest::kReplyLength), reply(2, kStatusFunction, kClosed));
}

}  // namespace
