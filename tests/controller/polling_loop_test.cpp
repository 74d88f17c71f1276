// The polling loop in a scripted world: replies gathered, checked and handed
// to the command queue; resends by time and skipped gates; echoes, short and
// broken replies; what "quiet" leaves out.
#include <gtest/gtest.h>

#include "gate/bus_timing.h"
#include "scripted_fixture.h"

namespace controllertest {
namespace {

using std::chrono::microseconds;

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;
const Clock::duration kGap = gate::inter_frame_gap(gate::kBusBaud);
// The loop's pace while it gathers a reply's bytes.
constexpr microseconds kGatheringPass{250};
const Bytes kBrokenReply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00};

class PollingLoop : public ControllerInAScriptedWorld {};

TEST_F(PollingLoop, StatusRepliesMoveTheQueueGateByGate) {
    world_.bus().script({answer(reply(1, 3, 4)), answer(reply(2, 3, 4)), answer(reply(3, 3, 5))});
    // With the queue idle a status reply is recorded, in hexadecimal now.
    world_.bus().arrive(kStart + milliseconds(200), reply(3, 3, 10));
    build(gates({1, 2, 3}));
    run_for(milliseconds(500));
    EXPECT_EQ(frames(), sweeps({kRed}));
    // Each command follows the reply before it by t3.5.
    for (std::size_t i = 1; i < frames().size(); ++i) {
        const Clock::duration after_reply = sent_at(i) - sent_at(i - 1) - kAnswerDelay;
        EXPECT_GE(after_reply, kGap) << i;
        EXPECT_LE(after_reply, kGap + kGatheringPass) << i;
    }
    expect_lines(out_, "1 3 2 0 4 ", 1);
    expect_lines(out_, "crc check ok!", 4);
    expect_lines(out_, "gate code: ", 1);
    expect_lines(out_, "gate code: a, barrier gate status: system_reset", 1);
}

TEST_F(PollingLoop, ABadChecksumIsReportedInDecimalAndChangesNothing) {
    world_.bus().script({answer(kBrokenReply)});
    build(gates({1, 2}));
    run_for(milliseconds(500));
    EXPECT_EQ(frames(), std::vector<Bytes>{command(1, 3)});
    expect_lines(err_, "check gate status failed, crc error: 0, 0, should be: 120, 71", 1);
    expect_lines(out_, "1 3 2 0 5 0 0 ", 1);
    expect_lines(out_, "crc check ok!", 0);
}

TEST_F(PollingLoop, RepliesOtherThanStatusAskForTheCommandAgain) {
    const struct {
        Bytes reply;
        const char* logged;  // null: no line
    } cases[] = {
        // The echo of the command itself passes the checksum: function 6.
        {command(1, 3), "unknown func code: 6"},
        {reply(1, 0x10, 0), "unknown func code: 10"},
        {reply(1, 0x0F, 0), nullptr},
    };
    std::vector<Answer> answers;
    for (const auto& c : cases) {
        answers.push_back(answer(c.reply));
    }
    world_.bus().script(answers);
    build(gates({1, 2}));
    run_for(milliseconds(500));
    // The first send, and one more after each reply.
    EXPECT_EQ(frames(), std::vector<Bytes>(1 + std::size(cases), command(1, 3)));
    for (const auto& c : cases) {
        if (c.logged != nullptr) {
            expect_lines(out_, c.logged, 1);
        }
    }
    expect_lines(out_, "unknown func code: ", 2);
}

TEST_F(PollingLoop, AReplySplitIntoPiecesIsTakenAsOne) {
    const Bytes one = reply(1, 3, 4);
    const Bytes two = reply(2, 3, 4);
    // Within t3.5, and past it but within the frame time-out.
    world_.bus().script({
        {{kAnswerDelay, Bytes(one.begin(), one.begin() + 3)},
         {milliseconds(2), Bytes(one.begin() + 3, one.end())}},
        {{kAnswerDelay, Bytes(two.begin(), two.begin() + 3)},
         {milliseconds(12), Bytes(two.begin() + 3, two.end())}},
    });
    build(gates({1, 2, 3}), "red", {{"frame_timeout_ms", 200}});
    run_for(milliseconds(500));
    EXPECT_EQ(frames(), sweeps({kRed}));
    expect_lines(out_, "1 3 2 0 4 ", 1);
    expect_lines(out_, "2 3 2 0 4 ", 1);
    expect_lines(err_, "crc error", 0);
}

TEST_F(PollingLoop, ABrokenReplyIsReportedOnceTheFrameTimeoutHasPassed) {
    world_.bus().script({answer({0x01, 0x03, 0x02, 0x00})});
    build(gates({1}), "red", {{"frame_timeout_ms", 300}});
    run_for(seconds(1));
    const auto reported = err_.moments_of("check gate status failed, crc error: ");
    ASSERT_EQ(reported.size(), 1U) << err_.text();
    const Clock::duration after_arrival = reported.front() - kStart - kAnswerDelay;
    EXPECT_GE(after_arrival, milliseconds(300));
    EXPECT_LE(after_arrival, milliseconds(300) + kGatheringPass);
    expect_lines(out_, "1 3 2 0 ", 1);
}

TEST_F(PollingLoop, AnUnansweredCommandIsResentByTimeThenItsGateSkipped) {
    world_.bus().script({{}, {}, {}, answer(reply(5, 3, 2))});
    build(gates({4, 5}), "green", {{"response_timeout_ms", 100}, {"max_resends", 2}});
    // Before the skipped gate's first retry, a second after its skip.
    run_for(seconds(1));
    EXPECT_EQ(frames(), (std::vector<Bytes>{command(4, kGreen), command(4, kGreen),
                                            command(4, kGreen), command(5, kGreen)}));
    // Each send waits out the whole response time-out.
    for (std::size_t i = 1; i < frames().size(); ++i) {
        EXPECT_GT(sent_at(i) - sent_at(i - 1), milliseconds(100)) << i;
        EXPECT_LE(sent_at(i) - sent_at(i - 1), milliseconds(101)) << i;
    }
    EXPECT_EQ(err_.moments_of("no reply from gate 4, skipped"),
              std::vector<Moment>{kStart + sent_at(3)});
    expect_lines(err_, "no reply from gate 5", 0);
}

// Each sweep, the initial colour's and then each request's, tries the silent
// gate with all its resends and serves the others; the skip is told once.
class SilentGate : public ControllerInAScriptedWorld, public testing::WithParamInterface<int> {};

TEST_P(SilentGate, IsSkippedOnceAndEverySweepStillTriesItWithItsResends) {
    const int silent = GetParam();
    const struct {
        Clock::duration at;
        const char* colour;  // null: the initial colour's sweep
        int value;
    } sweeps_made[] = {
        {{}, nullptr, kRed},
        {seconds(5), "green", kGreen},
        {seconds(10), "yellow", kYellow},
        {seconds(15), "red", kRed},
    };
    world_.bus().set_gates(testsupport::acknowledging_gates(4, kAnswerDelay, {silent}));
    for (const auto& s : sweeps_made) {
        if (s.colour != nullptr) {
            request(s.at, std::string(R"({"id": "ctl-1", "status": ")") + s.colour + R"("})");
        }
    }
    build(gates({1, 2, 3}), "red", {{"response_timeout_ms", 500}, {"max_resends", 1}});
    run_for(seconds(20));
    expect_lines(err_, "no reply from gate", 1);
    expect_lines(err_, "no reply from gate " + std::to_string(silent) + ", skipped", 1);
    for (const auto& s : sweeps_made) {
        SCOPED_TRACE(s.value);
        // The sweep: from its first frame up to the one to gate 3, after the
        // retries of the skipped gate in between.
        std::vector<Bytes> made;
        for (const Bytes& frame : frames_from(s.at)) {
            if (!made.empty() || frame == command(1, s.value)) {
                made.push_back(frame);
            }
            if (frame == command(3, s.value)) {
                break;
            }
        }
        std::vector<Bytes> expected;
        for (int address = 1; address <= 3; ++address) {
            expected.insert(expected.end(), address == silent ? 2 : 1, command(address, s.value));
        }
        EXPECT_EQ(made, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(FirstOrMiddle, SilentGate, testing::Values(1, 2));

TEST_F(PollingLoop, AShortReplyIsDumpedAndDropped) {
    world_.bus().script({answer({0xFF, 0xFF})});
    build(gates({1}), "red", {{"frame_timeout_ms", 50}});
    run_for(milliseconds(500));
    expect_lines(err_, "short reply dropped: 2", 1);
    expect_lines(out_, "ff ff ", 1);
    EXPECT_EQ(frames(), std::vector<Bytes>{command(1, 3)});
}

TEST_F(PollingLoop, WithLocalEchoTheEchoOfTheFrameSentIsDiscarded) {
    Bytes burst = command(2, 3);
    const Bytes second = reply(2, 3, 4);
    burst.insert(burst.end(), second.begin(), second.end());
    world_.bus().script({
        // The echo, and the reply a little later.
        {{milliseconds(1), command(1, 3)}, {milliseconds(10), reply(1, 3, 4)}},
        // The echo and the reply in one burst.
        answer(burst),
    });
    build(gates({1, 2, 3}), "red", {{"local_echo", true}});
    run_for(milliseconds(500));
    EXPECT_EQ(frames(), sweeps({kRed}));
    expect_lines(out_, "unknown func code", 0);
    expect_lines(out_, "crc check ok!", 2);
}

// "quiet" leaves out what repeats at every good reply and every report, and
// nothing else; standard output still turns hexadecimal at the first reply.
TEST_F(PollingLoop, QuietLeavesOutTheLinesOfGoodRepliesAndOfReports) {
    world_.bus().script({answer(reply(1, 3, 4)), answer(reply(2, 3, 4))});
    world_.bus().arrive(kStart + milliseconds(200), reply(2, 3, 10));
    world_.bus().arrive(kStart + milliseconds(300), kBrokenReply);
    build(gates({1, 2}), "red", {{"quiet", true}});
    // Past the first report.
    run_for(milliseconds(1500));
    EXPECT_EQ(reports().size(), 1U);
    expect_lines(out_, "gate code: a, barrier gate status: system_reset", 1);
    expect_lines(err_, "check gate status failed, crc error: 0, 0, should be: 120, 71", 1);
    expect_lines(out_, "1 3 2 0 5 0 0 ", 1);
    expect_lines(out_, "crc check ok!", 0);
    expect_lines(out_, "1 3 2 0 4 ", 0);
    expect_lines(out_, "publish traffic light states: ", 0);
    expect_lines(out_, "-----", 0);
    expect_lines(out_, "exc send relay control cmd: ", 2);
}

// A reply names no command: one that has come in but is not taken yet when a
// request arrives must be taken first, as the late answer it is, and not for
// the answer to a frame the request would send at once.
TEST_F(PollingLoop, ARequestWaitsForAReplyThatHasComeInToBeTaken) {
    // Gate 1 answers late: skipped at its time-out, its answer to red comes
    // at 150 ms on an idle bus, and red is requested again just after.
    world_.bus().script({answer(reply(1, 3, 5), milliseconds(150)), answer(reply(2, 3, 5)),
                         answer(reply(2, 3, 5))});
    build(gates({1, 2}), "red", {{"response_timeout_ms", 100}, {"max_resends", 0}});
    request(milliseconds(151), R"({"id": "ctl-1", "status": "red"})");
    run_for(milliseconds(400));
    // The late answer acknowledged red on gate 1: the sweep goes on with 2.
    EXPECT_EQ(frames_from(milliseconds(150)), std::vector<Bytes>{command(2, kRed)});
    expect_lines(err_, "gate 1 answers again", 1);
}

}  // namespace
}  // namespace controllertest
