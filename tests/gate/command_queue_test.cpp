// The command queue as tables of events in and actions out: no port, no
// clock but the times the table gives.
#include "gate/command_queue.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/gate_frames.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;
constexpr milliseconds kTimeout{500};

const std::map<int, std::string> kGates = {{3, "3"}, {1, "1"}, {2, "2"}};

gate::Action send(int id, int value) {
    const testsupport::Bytes bytes = testsupport::command(id, value);
    gate::CommandFrame frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return gate::SendFrame{frame};
}
gate::Action record(unsigned short code) {
    return gate::RecordStatus{code};
}
gate::Action skip(int id) {
    return gate::GateSkipped{id};
}

std::string describe(const gate::Actions& actions) {
    std::string text;
    for (const gate::Action& action : actions) {
        if (const auto* s = std::get_if<gate::SendFrame>(&action)) {
            text +=
                "send " + std::to_string(s->frame[0]) + "=" + std::to_string(s->frame[5]) + "; ";
        } else if (const auto* r = std::get_if<gate::RecordStatus>(&action)) {
            text += "record " + std::to_string(r->code) + "; ";
        } else if (const auto* k = std::get_if<gate::GateSkipped>(&action)) {
            text += "skip " + std::to_string(k->id) + "; ";
        }
    }
    return text.empty() ? "nothing" : text;
}

// One event at a time since the start, and what must follow it.
struct Step {
    enum Kind { kReplace, kStatusReply, kOtherReply, kClock } kind;
    int value;  // the colour for kReplace, the status word for kStatusReply
    nanoseconds at;
    gate::Actions out;
};

// Runs `steps` on a queue of the gates `gates`; returns the queue.
gate::CommandQueue run(const std::vector<Step>& steps, int max_resends = 2,
                       const std::map<int, std::string>& gates = kGates) {
    gate::CommandQueue queue(gate::ExchangeLimits{kTimeout, max_resends});
    const gate::Clock::time_point start{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const gate::Clock::time_point now = start + step.at;
        gate::Actions got;
        switch (step.kind) {
            case Step::kReplace:
                got = queue.replace(gates, step.value, now);
                break;
            case Step::kStatusReply:
                got = queue.status_reply(static_cast<unsigned short>(step.value), now);
                break;
            case Step::kOtherReply:
                got = queue.other_reply(now);
                break;
            case Step::kClock:
                got = queue.check_timeout(now);
                break;
        }
        EXPECT_EQ(describe(got), describe(step.out)) << "step " << i;
        EXPECT_TRUE(got == step.out) << "step " << i;
    }
    return queue;
}

std::vector<int> pending_ids(const gate::CommandQueue& queue) {
    std::vector<int> ids;
    for (const gate::GateCommand& c : queue.pending()) {
        ids.push_back(c.id);
    }
    return ids;
}

TEST(CommandQueue, QueuesEveryGateInAscendingAddressAndSendsTheFirstAtOnce) {
    const gate::CommandQueue queue = run({{Step::kReplace, kRed, {}, {send(1, kRed)}}});
    EXPECT_EQ(queue.pending(), (std::deque<gate::GateCommand>{{1, kRed}, {2, kRed}, {3, kRed}}));
}

TEST(CommandQueue, StatusRepliesAdvanceGateByGateThenRecordTheStatusWord) {
    const gate::CommandQueue queue = run({
        {Step::kReplace, kRed, {}, {send(1, kRed)}},
        {Step::kStatusReply, 4, milliseconds(10), {send(2, kRed)}},
        {Step::kStatusReply, 4, milliseconds(20), {send(3, kRed)}},
        {Step::kStatusReply, 4, milliseconds(30), {}},
        {Step::kStatusReply, 5, milliseconds(40), {record(5)}},
        {Step::kStatusReply, 65535, milliseconds(50), {record(65535)}},
    });
    EXPECT_TRUE(queue.pending().empty());
}

TEST(CommandQueue, AnyOtherReplyResendsTheCommandInFlightAndAnIdleQueueIgnoresIt) {
    const gate::CommandQueue queue = run({
        {Step::kOtherReply, 0, {}, {}},
        {Step::kReplace, kGreen, {}, {send(1, kGreen)}},
        {Step::kOtherReply, 0, milliseconds(1), {send(1, kGreen)}},
        {Step::kOtherReply, 0, milliseconds(2), {send(1, kGreen)}},
    });
    EXPECT_EQ(pending_ids(queue), (std::vector<int>{1, 2, 3}));
}

TEST(CommandQueue, ANewColourWhileBusyRestartsFromTheLowestAddress) {
    const gate::CommandQueue queue = run({
        {Step::kReplace, kRed, {}, {send(1, kRed)}},
        {Step::kStatusReply, 4, milliseconds(10), {send(2, kRed)}},
        {Step::kReplace, kGreen, milliseconds(11), {send(1, kGreen)}},
        // The late reply to the old command counts for the new front entry.
        {Step::kStatusReply, 4, milliseconds(20), {send(2, kGreen)}},
    });
    EXPECT_EQ(pending_ids(queue), (std::vector<int>{2, 3}));
}

TEST(CommandQueue, AnEmptyBarrierMapSendsNothing) {
    const gate::CommandQueue queue = run({{Step::kReplace, kRed, {}, {}},
                                          {Step::kClock, 0, milliseconds(600), {}},
                                          {Step::kStatusReply, 4, milliseconds(700), {record(4)}}},
                                         2, {});
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_FALSE(queue.last_sent().has_value());
}

TEST(CommandQueue, HighAddressesAndTheUnknownColourGoOutAsTheirLowByte) {
    const gate::CommandQueue queue =
        run({{Step::kReplace, 0, {}, {send(0x2C, 0)}}}, 2, {{300, "300"}});
    ASSERT_TRUE(queue.last_sent().has_value());
    const gate::CommandFrame expected = {0x2C, 0x06, 0x05, 0x05, 0x00, 0x00, 0x9F, 0x7A};
    EXPECT_EQ(*queue.last_sent(), expected);
}

TEST(CommandQueue, AnUnansweredCommandIsResentThenItsGateSkipped) {
    run({
        {Step::kReplace, kRed, {}, {send(1, kRed)}},
        {Step::kClock, 0, kTimeout, {}},
        {Step::kClock, 0, kTimeout + nanoseconds(1), {send(1, kRed)}},
        // Each resend starts its own wait.
        {Step::kClock, 0, 2 * kTimeout, {}},
        {Step::kClock, 0, 2 * kTimeout + milliseconds(1), {send(1, kRed)}},
        {Step::kClock, 0, 3 * kTimeout + milliseconds(2), {skip(1), send(2, kRed)}},
        // The next gate has its own resends.
        {Step::kClock, 0, 4 * kTimeout + milliseconds(3), {send(2, kRed)}},
        {Step::kClock, 0, 5 * kTimeout + milliseconds(4), {send(2, kRed)}},
        {Step::kClock, 0, 6 * kTimeout + milliseconds(5), {skip(2), send(3, kRed)}},
        {Step::kStatusReply, 4, 6 * kTimeout + milliseconds(6), {}},
        // An idle queue has nothing to time out.
        {Step::kClock, 0, 20 * kTimeout, {}},
    });
}

TEST(CommandQueue, ResendsAskedForByRepliesDoNotCountAgainstTheLimit) {
    const gate::CommandQueue queue = run(
        {
            {Step::kReplace, kGreen, {}, {send(1, kGreen)}},
            {Step::kOtherReply, 0, milliseconds(1), {send(1, kGreen)}},
            {Step::kOtherReply, 0, milliseconds(2), {send(1, kGreen)}},
            {Step::kOtherReply, 0, milliseconds(3), {send(1, kGreen)}},
            {Step::kClock, 0, 2 * kTimeout, {send(1, kGreen)}},
        },
        1);
    EXPECT_EQ(pending_ids(queue), (std::vector<int>{1, 2, 3}));
}

TEST(CommandQueue, WithNoResendsAllowedTheSilentGateIsSkippedAtOnce) {
    const gate::CommandQueue queue = run(
        {
            {Step::kReplace, kYellow, {}, {send(7, kYellow)}},
            {Step::kClock, 0, 2 * kTimeout, {skip(7)}},
            {Step::kClock, 0, 10 * kTimeout, {}},
        },
        0, {{7, "7"}});
    EXPECT_TRUE(queue.pending().empty());
}

TEST(CommandQueue, ANewColourStartsTheResendCountAfresh) {
    run(
        {
            {Step::kReplace, kRed, {}, {send(1, kRed)}},
            {Step::kClock, 0, 2 * kTimeout, {send(1, kRed)}},
            {Step::kReplace, kGreen, 2 * kTimeout + milliseconds(1), {send(1, kGreen)}},
            {Step::kClock, 0, 4 * kTimeout, {send(1, kGreen)}},
            {Step::kClock, 0, 6 * kTimeout, {skip(1), send(2, kGreen)}},
        },
        1);
}

TEST(CommandQueue, KeepsTheLastFrameSentForABusThatEchoesIt) {
    gate::CommandQueue queue(gate::ExchangeLimits{kTimeout, 2});
    EXPECT_FALSE(queue.last_sent().has_value());
    queue.replace(kGates, kRed, {});
    const gate::CommandFrame first = {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x06};
    EXPECT_EQ(queue.last_sent(), first);
    queue.status_reply(4, {});
    const gate::CommandFrame second = {0x02, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x35};
    EXPECT_EQ(queue.last_sent(), second);
    // Still the frame that was written last, after the queue ran empty.
    queue.status_reply(4, {});
    queue.status_reply(4, {});
    const gate::CommandFrame third = {0x03, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD8, 0xE4};
    EXPECT_EQ(queue.last_sent(), third);
}

}  // namespace
