#include "gate/command_queue.h"

#include <gtest/gtest.h>

#include <chrono>

#include "gate/command_frame.h"
#include "support/capture.h"
#include "support/gate_frames.h"
#include "support/pty_pair.h"
#include "tools/log_line.h"
#include "uart/uart.h"

namespace {

using G = BarrierGateControl;
using testsupport::Bytes;

constexpr auto kFrameWait = std::chrono::seconds(5);
constexpr auto kQuiet = std::chrono::milliseconds(100);

using testsupport::command;

// A command queue whose port is the slave side of a pseudo-terminal; the test
// sits on the master side, where the gates would be.
class CommandQueueOnABus : public testing::Test {
  protected:
    CommandQueueOnABus() : port_(bus_.slave_path().c_str()) { port_.setOpt(9600, 8, 'N', 1); }

    gate::CommandQueueView view() {
        return gate::CommandQueueView(queue_, current_, in_flight_, port_);
    }
    Bytes next_frame() { return bus_.read_exactly(gate::kCommandFrameSize, kFrameWait); }
    Bytes silence() { return bus_.read_until_quiet(kQuiet); }

    std::vector<int> queued_ids() const {
        std::vector<int> ids;
        for (const auto& c : queue_) {
            ids.push_back(c.id);
        }
        return ids;
    }

    testsupport::PtyPair bus_;
    kelvo::Uart port_;
    gate::CommandQueue queue_;
    G::GateState current_ = G::GATE_RED;
    gate::InFlight in_flight_;
    const std::map<int, std::string> gates_{{3, "3"}, {1, "1"}, {2, "2"}};
};

TEST_F(CommandQueueOnABus, QueuesEveryGateInAscendingAddressAndSendsTheFirstAtOnce) {
    testsupport::StreamCapture out(std::cout);
    view().replace(gates_, G::GATE_RED);
    EXPECT_EQ(queued_ids(), (std::vector<int>{1, 2, 3}));
    for (const auto& c : queue_) {
        EXPECT_EQ(c.state, G::GATE_RED);
    }
    EXPECT_EQ(next_frame(), command(1, 3));
    EXPECT_EQ(out.text(), "exc send relay control cmd: 0x1 0x6 0x5 0x5 0x0 0x3 0xd9 0x6 \n");
}

TEST_F(CommandQueueOnABus, StatusRepliesAdvanceGateByGateThenRecordTheStatusWord) {
    view().replace(gates_, G::GATE_RED);
    ASSERT_EQ(next_frame(), command(1, 3));

    view().exchange(3, 4);
    EXPECT_EQ(next_frame(), (Bytes{0x02, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x35}));
    view().exchange(3, 4);
    EXPECT_EQ(next_frame(), (Bytes{0x03, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD8, 0xE4}));

    testsupport::StreamCapture out(std::cout);
    view().exchange(3, 4);
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(silence(), Bytes{});
    EXPECT_EQ(current_, G::GATE_RED);
    EXPECT_EQ(out.text(), "");

    view().exchange(3, 5);
    EXPECT_EQ(current_, 5);
    EXPECT_EQ(out.text(), "gate code: 5, barrier gate status: closed\n");
    EXPECT_EQ(silence(), Bytes{});
}

TEST_F(CommandQueueOnABus, AnyOtherReplyResendsTheCommandInFlight) {
    view().replace(gates_, G::GATE_GREEN);
    ASSERT_EQ(next_frame(), command(1, 1));
    for (int resend = 0; resend < 3; ++resend) {
        view().exchange(0, 0x1234);
        EXPECT_EQ(next_frame(), command(1, 1));
    }
    EXPECT_EQ(queued_ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(current_, G::GATE_RED);
}

TEST_F(CommandQueueOnABus, AnIdleQueueIgnoresResendRequests) {
    testsupport::StreamCapture out(std::cout);
    view().exchange(0, 7);
    EXPECT_EQ(silence(), Bytes{});
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(current_, G::GATE_RED);
}

TEST_F(CommandQueueOnABus, ANewColourWhileBusyRestartsFromTheLowestAddress) {
    view().replace(gates_, G::GATE_RED);
    ASSERT_EQ(next_frame(), command(1, 3));
    view().exchange(3, 4);
    ASSERT_EQ(next_frame(), command(2, 3));

    view().replace(gates_, G::GATE_GREEN);
    EXPECT_EQ(next_frame(), command(1, 1));
    EXPECT_EQ(queued_ids(), (std::vector<int>{1, 2, 3}));

    // The late reply to the old command counts for the new front entry.
    view().exchange(3, 4);
    EXPECT_EQ(next_frame(), command(2, 1));
    EXPECT_EQ(queued_ids(), (std::vector<int>{2, 3}));
}

TEST_F(CommandQueueOnABus, AnEmptyBarrierMapSendsAndLogsNothing) {
    testsupport::StreamCapture out(std::cout);
    view().replace({}, G::GATE_RED);
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(silence(), Bytes{});
    EXPECT_EQ(out.text(), "");
}

TEST_F(CommandQueueOnABus, HighAddressesAndTheUnknownColourGoOutAsTheirLowByte) {
    view().replace({{300, "300"}}, G::GATE_UNKNOWN);
    const Bytes sent = next_frame();
    ASSERT_EQ(sent.size(), 8U);
    EXPECT_EQ(sent[0], 0x2C);
    EXPECT_EQ(sent[5], 0x00);
    EXPECT_EQ(sent, command(0x2C, 0));
}

TEST_F(CommandQueueOnABus, TheGateCodeFollowsTheHexModeOfStandardOutput) {
    tools::set_stdout_hex();
    testsupport::StreamCapture out(std::cout);
    view().exchange(3, 10);
    EXPECT_EQ(out.text(), "gate code: a, barrier gate status: system_reset\n");
}

TEST_F(CommandQueueOnABus, AnUnansweredCommandIsResentThenItsGateSkipped) {
    const auto timeout = std::chrono::milliseconds(500);
    view().replace(gates_, G::GATE_RED);
    ASSERT_EQ(next_frame(), command(1, 3));

    view().on_response_timeout(in_flight_.sent_at + timeout, timeout, 2);
    EXPECT_EQ(silence(), Bytes{});
    for (int resend = 1; resend <= 2; ++resend) {
        view().on_response_timeout(in_flight_.sent_at + timeout + std::chrono::nanoseconds(1),
                                   timeout, 2);
        EXPECT_EQ(next_frame(), command(1, 3)) << "resend " << resend;
    }

    testsupport::StreamCapture err(std::cerr);
    view().on_response_timeout(in_flight_.sent_at + 2 * timeout, timeout, 2);
    EXPECT_EQ(err.text(), "no reply from gate 1, skipped\n");
    EXPECT_EQ(next_frame(), command(2, 3));
    EXPECT_EQ(queued_ids(), (std::vector<int>{2, 3}));

    // The next gate has its own resends.
    view().on_response_timeout(in_flight_.sent_at + 2 * timeout, timeout, 2);
    EXPECT_EQ(next_frame(), command(2, 3));
}

TEST_F(CommandQueueOnABus, ResendsAskedForByRepliesDoNotCountAgainstTheLimit) {
    const auto timeout = std::chrono::milliseconds(500);
    view().replace(gates_, G::GATE_GREEN);
    ASSERT_EQ(next_frame(), command(1, 1));
    for (int asked = 0; asked < 4; ++asked) {
        view().exchange(0, 0);
        ASSERT_EQ(next_frame(), command(1, 1));
    }
    view().on_response_timeout(in_flight_.sent_at + 2 * timeout, timeout, 1);
    EXPECT_EQ(next_frame(), command(1, 1));
    EXPECT_EQ(queued_ids(), (std::vector<int>{1, 2, 3}));
}

TEST_F(CommandQueueOnABus, WithNoResendsAllowedTheSilentGateIsSkippedAtOnce) {
    const auto timeout = std::chrono::milliseconds(500);
    view().replace({{7, "7"}}, G::GATE_YELLOW);
    ASSERT_EQ(next_frame(), command(7, 2));
    testsupport::StreamCapture err(std::cerr);
    view().on_response_timeout(in_flight_.sent_at + 2 * timeout, timeout, 0);
    EXPECT_EQ(err.text(), "no reply from gate 7, skipped\n");
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(silence(), Bytes{});
    // An idle queue has nothing to time out.
    view().on_response_timeout(in_flight_.sent_at + 10 * timeout, timeout, 0);
    EXPECT_EQ(err.text(), "no reply from gate 7, skipped\n");
}

TEST_F(CommandQueueOnABus, RecordsTheLastFrameSentForEchoDetection) {
    view().replace(gates_, G::GATE_RED);
    ASSERT_EQ(next_frame(), command(1, 3));
    EXPECT_TRUE(in_flight_.sent_any);
    EXPECT_EQ(Bytes(in_flight_.last_frame.begin(), in_flight_.last_frame.end()), command(1, 3));
    view().exchange(3, 4);
    ASSERT_EQ(next_frame(), command(2, 3));
    EXPECT_EQ(Bytes(in_flight_.last_frame.begin(), in_flight_.last_frame.end()), command(2, 3));
}

}  // namespace
