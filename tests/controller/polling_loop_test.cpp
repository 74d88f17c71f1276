// The polling loop on a pseudo-terminal bus: replies gathered, checked and
// handed to the command queue; resends by time; echoes and short replies.
#include <gtest/gtest.h>

#include "controller_fixture.h"

namespace controllertest {
namespace {

class PollingLoop : public ControllerOnABus {};

TEST_F(PollingLoop, StatusRepliesMoveTheQueueGateByGate) {
    start(gates({1, 2, 3}), "red");
    ASSERT_EQ(next_command(), command(1, 3));
    send(reply(1, 3, 4));
    EXPECT_EQ(next_command(), command(2, 3));
    EXPECT_TRUE(out_.wait_for("1 3 2 0 4 "));
    EXPECT_TRUE(out_.wait_for("crc check ok!"));
    send(reply(2, 3, 4));
    EXPECT_EQ(next_command(), command(3, 3));
    send(reply(3, 3, 5));
    EXPECT_EQ(silence(), Bytes{});
    // With the queue idle a status reply is recorded, in hexadecimal now.
    send(reply(3, 3, 10));
    EXPECT_TRUE(out_.wait_for("gate code: a, barrier gate status: system_reset"));
}

TEST_F(PollingLoop, ABadChecksumIsReportedInDecimalAndChangesNothing) {
    start(gates({1, 2}), "red");
    ASSERT_EQ(next_command(), command(1, 3));
    send({0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00});
    EXPECT_TRUE(err_.wait_for("check gate status failed, crc error: 0, 0, should be: 120, 71"));
    EXPECT_TRUE(out_.wait_for("1 3 2 0 5 0 0 "));
    EXPECT_EQ(silence(), Bytes{});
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
    start(gates({1, 2}), "red");
    ASSERT_EQ(next_command(), command(1, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        send(c.reply);
        EXPECT_EQ(next_command(), command(1, 3));
        if (c.logged != nullptr) {
            EXPECT_TRUE(out_.wait_for(c.logged));
        }
    }
    expect_lines(out_, "unknown func code: ", 2);
}

TEST_F(PollingLoop, AReplySplitIntoPiecesIsTakenAsOne) {
    start(gates({1, 2, 3}), "red", {{"frame_timeout_ms", 200}});
    ASSERT_EQ(next_command(), command(1, 3));
    int gate = 1;
    for (int pause_ms : {2, 12}) {
        SCOPED_TRACE(pause_ms);
        const Bytes whole = reply(gate, 3, 4);
        send(Bytes(whole.begin(), whole.begin() + 3));
        std::this_thread::sleep_for(milliseconds(pause_ms));
        send(Bytes(whole.begin() + 3, whole.end()));
        EXPECT_EQ(next_command(), command(++gate, 3));
    }
    expect_lines(out_, "1 3 2 0 4 ", 1);
    expect_lines(out_, "2 3 2 0 4 ", 1);
    expect_lines(err_, "crc error", 0);
}

TEST_F(PollingLoop, ABrokenReplyIsReportedOnceTheFrameTimeoutHasPassed) {
    start(gates({1}), "red", {{"frame_timeout_ms", 300}});
    ASSERT_EQ(next_command(), command(1, 3));
    const auto sent = testsupport::FdTap::Clock::now();
    send({0x01, 0x03, 0x02, 0x00});
    ASSERT_TRUE(err_.wait_for("check gate status failed, crc error: "));
    EXPECT_GE(err_.times_of("crc error").front() - sent, milliseconds(300));
    expect_lines(out_, "1 3 2 0 ", 1);
}

TEST_F(PollingLoop, TwoRepliesFiftyMillisecondsApartAreTwo) {
    start(gates({1, 2, 3}), "red");
    ASSERT_EQ(next_command(), command(1, 3));
    send(reply(1, 3, 4));
    std::this_thread::sleep_for(milliseconds(50));
    send(reply(2, 3, 4));
    EXPECT_EQ(next_command(), command(2, 3));
    EXPECT_EQ(next_command(), command(3, 3));
    EXPECT_TRUE(out_.wait_for("crc check ok!", 2));
}

TEST_F(PollingLoop, AnUnansweredCommandIsResentByTimeThenItsGateSkipped) {
    start(gates({4, 5}), "green", {{"response_timeout_ms", 100}, {"max_resends", 2}});
    for (int sent = 0; sent < 3; ++sent) {
        EXPECT_EQ(next_command(), command(4, 1)) << "send " << sent;
    }
    EXPECT_EQ(next_command(), command(5, 1));
    EXPECT_TRUE(err_.wait_for("no reply from gate 4, skipped"));
    send(reply(5, 3, 2));
    EXPECT_EQ(silence(), Bytes{});
    expect_lines(err_, "no reply from gate 5", 0);
}

TEST_F(PollingLoop, AShortReplyIsDumpedAndDropped) {
    start(gates({1}), "red", {{"frame_timeout_ms", 50}});
    ASSERT_EQ(next_command(), command(1, 3));
    send({0xFF, 0xFF});
    EXPECT_TRUE(err_.wait_for("short reply dropped: 2"));
    EXPECT_TRUE(out_.wait_for("ff ff "));
    EXPECT_EQ(silence(), Bytes{});
}

TEST_F(PollingLoop, WithLocalEchoTheEchoOfTheFrameSentIsDiscarded) {
    start(gates({1, 2, 3}), "red", {{"local_echo", true}});
    ASSERT_EQ(next_command(), command(1, 3));
    // The echo, and the reply a little later.
    send(command(1, 3));
    std::this_thread::sleep_for(milliseconds(10));
    send(reply(1, 3, 4));
    EXPECT_EQ(next_command(), command(2, 3));
    // The echo and the reply in one burst.
    Bytes burst = command(2, 3);
    const Bytes second = reply(2, 3, 4);
    burst.insert(burst.end(), second.begin(), second.end());
    send(burst);
    EXPECT_EQ(next_command(), command(3, 3));
    EXPECT_EQ(silence(), Bytes{});
    expect_lines(out_, "unknown func code", 0);
    expect_lines(out_, "crc check ok!", 2);
}

// "quiet" leaves out what repeats at every good reply and every report, and
// nothing else; standard output still turns hexadecimal at the first reply.
TEST_F(PollingLoop, QuietLeavesOutTheLinesOfGoodRepliesAndOfReports) {
    start(gates({1, 2}), "red", {{"quiet", true}});
    ASSERT_EQ(next_command(), command(1, 3));
    send(reply(1, 3, 4));
    EXPECT_EQ(next_command(), command(2, 3));
    send(reply(2, 3, 4));
    EXPECT_EQ(silence(), Bytes{});
    send(reply(2, 3, 10));
    EXPECT_TRUE(out_.wait_for("gate code: a, barrier gate status: system_reset"));
    send({0x01, 0x03, 0x02, 0x00, 0x05, 0x00, 0x00});
    EXPECT_TRUE(err_.wait_for("check gate status failed, crc error: 0, 0, should be: 120, 71"));
    EXPECT_TRUE(out_.wait_for("1 3 2 0 5 0 0 "));
    // Past the first report.
    std::this_thread::sleep_for(milliseconds(1200));
    expect_lines(out_, "crc check ok!", 0);
    expect_lines(out_, "1 3 2 0 4 ", 0);
    expect_lines(out_, "publish traffic light states: ", 0);
    expect_lines(out_, "-----", 0);
    expect_lines(out_, "exc send relay control cmd: ", 2);
}

}  // namespace
}  // namespace controllertest
