// The command queue as tables of events in and actions out: no port, no
// clock but the times the table gives.
#include "gate/command_queue.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/gate_frames.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;
constexpr milliseconds kTimeout{500};

gate::Colour colour(int value) {
    return gate::colour_of_value(value);
}

const std::map<int, std::string> kGates = {{3, "3"}, {1, "1"}, {2, "2"}};

gate::Action send(int id, int value) {
    const testsupport::Bytes bytes = testsupport::command(id, value);
    gate::CommandFrame frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return gate::SendFrame{frame};
}
gate::Action idle_status(int id, unsigned short code) {
    return gate::IdleStatus{id, code};
}
gate::Action silent_skip(int id) {
    return gate::GateSkipped{id, false};
}
gate::Action refusing_skip(int id) {
    return gate::GateSkipped{id, true};
}
gate::Action answers(int id) {
    return gate::GateAnswers{id};
}
gate::Action stray(int from, int waiting_for) {
    return gate::StrayReply{from, waiting_for};
}

struct Describe {
    std::string operator()(const gate::SendFrame& s) const {
        return "send " + std::to_string(s.frame[0]) + "=" + std::to_string(s.frame[5]);
    }
    std::string operator()(const gate::IdleStatus& s) const {
        return "status of " + std::to_string(s.id) + " " + std::to_string(s.code);
    }
    std::string operator()(const gate::GateSkipped& s) const {
        return "skip " + std::to_string(s.id) + (s.refusing ? " refusing" : " silent");
    }
    std::string operator()(const gate::GateAnswers& a) const {
        return "answers " + std::to_string(a.id);
    }
    std::string operator()(const gate::StrayReply& r) const {
        return "stray " + std::to_string(r.from) + " for " + std::to_string(r.waiting_for);
    }
};

std::string describe(const gate::Actions& actions) {
    std::string text;
    for (const gate::Action& action : actions) {
        text += std::visit(Describe{}, action) + "; ";
    }
    return text.empty() ? "nothing" : text;
}

// One event, at a time since the start, and what must follow it.
struct Step {
    enum Kind { kReplace, kStatus, kRefusal, kClock, kBusLost, kBusFound } kind;
    nanoseconds at;
    int value = 0;  // kReplace: the colour; kStatus and kRefusal: the address
    gate::Actions out = {};
};

Step replace(nanoseconds at, int colour, gate::Actions out) {
    return {Step::kReplace, at, colour, std::move(out)};
}
Step status_from(nanoseconds at, int address, gate::Actions out) {
    return {Step::kStatus, at, address, std::move(out)};
}
Step refusal_from(nanoseconds at, int address, gate::Actions out) {
    return {Step::kRefusal, at, address, std::move(out)};
}
Step clock(nanoseconds at, gate::Actions out) {
    return {Step::kClock, at, 0, std::move(out)};
}

// Runs `steps` on a queue with `limits` over `gates`; returns the queue.
gate::CommandQueue run(const std::vector<Step>& steps, gate::ExchangeLimits limits = {},
                       const std::map<int, std::string>& gates = kGates) {
    limits.response_timeout = kTimeout;
    gate::CommandQueue queue(limits);
    const gate::Clock::time_point start{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const gate::Clock::time_point now = start + step.at;
        gate::Actions got;
        switch (step.kind) {
            case Step::kReplace:
                got = queue.replace(gates, gate::colour_of_value(step.value), now);
                break;
            case Step::kStatus:
                got = queue.reply({step.value, true, 4, now}, now);
                break;
            case Step::kRefusal:
                got = queue.reply({step.value, false, 0, now}, now);
                break;
            case Step::kClock:
                got = queue.tick(now);
                break;
            case Step::kBusLost:
                queue.bus_lost();
                break;
            case Step::kBusFound:
                got = queue.bus_found(gates, now);
                break;
        }
        EXPECT_EQ(describe(got), describe(step.out)) << "step " << i;
        EXPECT_TRUE(got == step.out) << "step " << i;
    }
    return queue;
}

gate::ExchangeLimits limits(int max_resends, int max_refusals = 50) {
    gate::ExchangeLimits l;
    l.max_resends = max_resends;
    l.max_refusals = max_refusals;
    return l;
}

std::vector<int> pending_ids(const gate::CommandQueue& queue) {
    std::vector<int> ids;
    for (const gate::GateCommand& c : queue.pending()) {
        ids.push_back(c.id);
    }
    return ids;
}

nanoseconds ms(long long count) {
    return milliseconds(count);
}

TEST(CommandQueue, QueuesEveryGateInAscendingAddressAndSendsTheFirstAtOnce) {
    const gate::CommandQueue queue = run({replace({}, kRed, {send(1, kRed)})});
    EXPECT_EQ(queue.pending(), (std::deque<gate::GateCommand>{
                                   {1, colour(kRed)}, {2, colour(kRed)}, {3, colour(kRed)}}));
    EXPECT_EQ(queue.in_flight(), 1);
}

TEST(CommandQueue, StatusRepliesAdvanceGateByGateThenAreReportedForTheirGate) {
    const gate::CommandQueue queue = run({
        replace({}, kRed, {send(1, kRed)}),
        status_from(ms(10), 1, {send(2, kRed)}),
        status_from(ms(20), 2, {send(3, kRed)}),
        status_from(ms(30), 3, {}),
        // The bus is idle: a status reply only reports its gate's word.
        status_from(ms(40), 2, {idle_status(2, 4)}),
        refusal_from(ms(50), 2, {}),
        clock(seconds(10), {}),
    });
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_FALSE(queue.in_flight().has_value());
}

TEST(CommandQueue, ARefusalSendsTheCommandAgainAndIdleRefusalsAreIgnored) {
    const gate::CommandQueue queue = run({
        refusal_from({}, 1, {}),
        replace({}, kGreen, {send(1, kGreen)}),
        refusal_from(ms(1), 1, {send(1, kGreen)}),
        refusal_from(ms(2), 1, {send(1, kGreen)}),
    });
    EXPECT_EQ(pending_ids(queue), (std::vector<int>{1, 2, 3}));
}

// A new colour never goes out on top of an exchange: the reply to the frame
// on the wire ends it, acknowledges nothing of the new colour, and only then
// does the new sweep begin, from the lowest address.
TEST(CommandQueue, ANewColourWaitsForTheExchangeUnderWayToEnd) {
    const gate::CommandQueue queue = run({
        replace({}, kRed, {send(1, kRed)}),
        status_from(ms(10), 1, {send(2, kRed)}),
        replace(ms(11), kGreen, {}),
        status_from(ms(20), 2, {send(1, kGreen)}),
        status_from(ms(30), 1, {send(2, kGreen)}),
    });
    EXPECT_EQ(pending_ids(queue), (std::vector<int>{2, 3}));
}

// A request repeated faster than a sweep takes would otherwise starve the
// gates at the end of the bus.
TEST(CommandQueue, TheSameColourAgainGoesOnWithTheSweepUnderWayAndSweepsAnIdleBusAgain) {
    run({
        replace({}, kRed, {send(1, kRed)}),
        status_from(ms(10), 1, {send(2, kRed)}),
        replace(ms(11), kRed, {}),
        status_from(ms(20), 2, {send(3, kRed)}),
        replace(ms(21), kRed, {}),
        status_from(ms(30), 3, {}),
        replace(ms(40), kRed, {send(1, kRed)}),
    });
}

TEST(CommandQueue, TellsWhileTheFirstFrameOfASweepIsStillToGoOut) {
    gate::CommandQueue queue{gate::ExchangeLimits{}};
    const gate::Clock::time_point start{};
    queue.replace(kGates, colour(kRed), start);
    EXPECT_FALSE(queue.sweep_waiting());
    queue.replace(kGates, colour(kGreen), start + ms(1));
    EXPECT_TRUE(queue.sweep_waiting());  // behind the red frame on the wire
    queue.reply({1, true, 4, start + ms(10)}, start + ms(10));
    EXPECT_FALSE(queue.sweep_waiting());
    queue.bus_lost();
    queue.replace(kGates, colour(kYellow), start + ms(20));
    EXPECT_FALSE(queue.sweep_waiting());  // nothing can go out
}

TEST(CommandQueue, AFloodOfColoursCostsOneFrameAndTheLastOneWins) {
    std::vector<Step> steps = {replace({}, kRed, {send(1, kRed)})};
    for (int i = 1; i <= 1000; ++i) {
        steps.push_back(replace(nanoseconds(i), i % 2 == 0 ? kGreen : kYellow, {}));
    }
    steps.push_back(replace(ms(1), kGreen, {}));
    // Silent gate: the exchange under way ends at its time-out, and green
    // follows once the gate can no longer be answering red.
    steps.push_back(clock(ms(1) + kTimeout, {}));
    steps.push_back(clock(ms(1) + 2 * kTimeout, {send(1, kGreen)}));
    run(steps);
}

TEST(CommandQueue, ARequestOnAnIdleBusGoesOutAtOnce) {
    run({
        replace({}, kRed, {send(1, kRed)}),
        status_from(ms(10), 1, {send(2, kRed)}),
        status_from(ms(20), 2, {send(3, kRed)}),
        status_from(ms(30), 3, {}),
        replace(ms(40), kYellow, {send(1, kYellow)}),
    });
}

TEST(CommandQueue, ARepliesFromAnotherGateThanTheOneInFlightIsDropped) {
    run({
        replace({}, kRed, {send(1, kRed)}),
        status_from(ms(10), 1, {send(2, kRed)}),
        // Gate 1 answers late, twice: the wait for gate 2 goes on.
        status_from(ms(600), 1, {stray(1, 2)}),
        refusal_from(ms(601), 1, {stray(1, 2)}),
        status_from(ms(602), 2, {send(3, kRed)}),
    });
}

// A reply names no command: without a late-reply window, the time its first
// byte came tells a late answer to an earlier command from the answer to the
// one in flight.
TEST(CommandQueue, AStatusReplyThatEndsNoExchangeStillGivesItsGateTheStatusWord) {
    gate::ExchangeLimits timed = limits(2);
    timed.response_timeout = kTimeout;
    timed.late_reply = nanoseconds::zero();
    gate::CommandQueue queue(timed);
    const gate::Clock::time_point t{};
    queue.replace(kGates, colour(kRed), t);
    queue.tick(t + kTimeout + ms(1));  // the frame goes out again

    // Gate 1's late answer to the first frame was on its way as it did.
    EXPECT_EQ(describe(queue.reply({1, true, 8, t + kTimeout}, t + kTimeout + ms(5))), "nothing");
    EXPECT_EQ(queue.in_flight(), 1);
    EXPECT_FALSE(queue.gates().at(1).acknowledged);
    EXPECT_EQ(queue.gates().at(1).status_code, 8);

    queue.reply({1, true, 4, t + kTimeout + ms(10)}, t + kTimeout + ms(12));
    EXPECT_EQ(queue.in_flight(), 2);
    EXPECT_TRUE(queue.gates().at(1).acknowledged);

    // Another late one while gate 2 is awaited: dropped, its word kept.
    const gate::Clock::time_point later = t + kTimeout + ms(20);
    EXPECT_EQ(describe(queue.reply({1, true, 9, later}, later)), describe({stray(1, 2)}));
    EXPECT_EQ(queue.in_flight(), 2);
    EXPECT_EQ(queue.gates().at(1).status_code, 9);
}

// After a time-out the gate may still be answering (a slow half-duplex
// slave that ignored what came meanwhile): no other command goes out to it
// within the late-reply window (the response time-out by default), and a
// reply within it answers the command that timed out, never a later one.
TEST(CommandQueue, AReplyWithinTheLateReplyWindowAnswersTheCommandThatTimedOut) {
    gate::ExchangeLimits unchecked;
    unchecked.check_reply_address = false;
    gate::ExchangeLimits no_window;
    no_window.late_reply = nanoseconds::zero();
    gate::ExchangeLimits short_window;
    short_window.late_reply = ms(100);
    const std::map<int, std::string> one = {{1, "1"}};
    const std::map<int, std::string> two = {{1, "1"}, {2, "2"}};
    const struct {
        const char* name;
        gate::ExchangeLimits limits;
        std::map<int, std::string> gates;
        std::vector<Step> steps;
    } cases[] = {
        {"green's late reply acknowledges nothing of red, which goes out after it",
         {},
         one,
         {replace({}, kGreen, {send(1, kGreen)}), replace(ms(100), kRed, {}),
          clock(kTimeout + ms(1), {}), status_from(ms(520), 1, {idle_status(1, 4), send(1, kRed)}),
          // Red's own reply is late too: the resend of the same command goes
          // out at once, and the late reply acknowledges red.
          clock(ms(1021), {send(1, kRed)}), status_from(ms(1040), 1, {})}},
        {"without a reply, red goes out when the window ends",
         {},
         one,
         {replace({}, kGreen, {send(1, kGreen)}), replace(ms(100), kRed, {}),
          clock(kTimeout + ms(1), {}), clock(2 * kTimeout - ms(1), {}),
          clock(2 * kTimeout, {send(1, kRed)})}},
        {"a window of its own length",
         short_window,
         one,
         {replace({}, kGreen, {send(1, kGreen)}), replace(ms(100), kRed, {}),
          clock(kTimeout + ms(1), {}), clock(kTimeout + ms(99), {}),
          clock(kTimeout + ms(100), {send(1, kRed)})}},
        {"no window: red goes out at the time-out",
         no_window,
         one,
         {replace({}, kGreen, {send(1, kGreen)}), replace(ms(100), kRed, {}),
          clock(kTimeout + ms(1), {send(1, kRed)})}},
        {"another gate's frame goes out at once, and a reply with gate 1's address answers "
         "nothing for certain meanwhile",
         {},
         two,
         {replace({}, kGreen, {send(1, kGreen)}), clock(kTimeout + ms(1), {send(1, kGreen)}),
          clock(2 * kTimeout + ms(2), {send(1, kGreen)}),
          clock(3 * kTimeout + ms(3), {silent_skip(1), send(2, kGreen)}),
          status_from(ms(1510), 1, {stray(1, 2)}), status_from(ms(1520), 2, {})}},
        {"the resend's frame may still be answered after a late reply ended its exchange",
         {},
         two,
         {replace({}, kGreen, {send(1, kGreen)}), clock(kTimeout + ms(1), {send(1, kGreen)}),
          status_from(ms(520), 1, {send(2, kGreen)}), replace(ms(600), kRed, {}),
          status_from(ms(610), 2, {}), clock(ms(1000), {}),
          status_from(ms(1020), 1, {idle_status(1, 4), send(1, kRed)})}},
        {"without the address check nothing goes out in a window: a fixed address",
         unchecked,
         two,
         {replace({}, kGreen, {send(1, kGreen)}), clock(kTimeout + ms(1), {}),
          status_from(ms(520), 9, {idle_status(9, 4), send(2, kGreen)}), clock(ms(1021), {}),
          clock(ms(1519), {}), clock(ms(1520), {send(2, kGreen)}), clock(ms(2021), {}),
          clock(ms(2520), {send(2, kGreen)}), clock(ms(3021), {silent_skip(2)}),
          clock(ms(4020), {}), clock(ms(4021), {send(2, kGreen)})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.steps, c.limits, c.gates);
    }
}

TEST(CommandQueue, ALateReplyGivesTheGateTheStandingOfWhatItAnswered) {
    gate::ExchangeLimits unchecked = limits(2);
    unchecked.check_reply_address = false;
    const std::map<int, std::string> two = {{1, "1"}, {2, "2"}};
    // Gate 1 answers 520 ms late with a fixed address, gate 2 never.
    const gate::CommandQueue queue =
        run({replace({}, kGreen, {send(1, kGreen)}), clock(kTimeout + ms(1), {}),
             status_from(ms(520), 9, {idle_status(9, 4), send(2, kGreen)}), clock(ms(1021), {}),
             clock(ms(1520), {send(2, kGreen)}), clock(ms(2021), {}),
             clock(ms(2520), {send(2, kGreen)}), clock(ms(3021), {silent_skip(2)})},
            unchecked, two);
    const gate::GateView& first = queue.gates().at(1);
    EXPECT_TRUE(first.acknowledged);
    EXPECT_EQ(first.timeouts, 1U);
    const gate::GateView& second = queue.gates().at(2);
    EXPECT_FALSE(second.acknowledged);
    EXPECT_FALSE(second.answering);
    EXPECT_EQ(second.timeouts, 3U);
    EXPECT_EQ(second.skips, 1U);

    // Green's late reply after red was requested: red is not acknowledged.
    const gate::CommandQueue stale = run(
        {replace({}, kGreen, {send(1, kGreen)}), replace(ms(100), kRed, {}),
         clock(kTimeout + ms(1), {}), status_from(ms(520), 1, {idle_status(1, 4), send(1, kRed)})},
        {}, {{1, "1"}});
    EXPECT_EQ(stale.gates().at(1).commanded, colour(kRed));
    EXPECT_FALSE(stale.gates().at(1).acknowledged);
    EXPECT_EQ(stale.gates().at(1).status_code, 4);
}

TEST(CommandQueue, WithoutTheAddressCheckAnyReplyEndsTheExchange) {
    gate::ExchangeLimits unchecked;
    unchecked.check_reply_address = false;
    run(
        {
            replace({}, kRed, {send(1, kRed)}),
            status_from(ms(10), 9, {send(2, kRed)}),
            refusal_from(ms(20), 9, {send(2, kRed)}),
        },
        unchecked);
}

TEST(CommandQueue, AnEmptyBarrierMapSendsNothing) {
    const gate::CommandQueue queue = run(
        {replace({}, kRed, {}), clock(ms(600), {}), status_from(ms(700), 4, {idle_status(4, 4)})},
        {}, {});
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_FALSE(queue.last_sent().has_value());
}

TEST(CommandQueue, AnUnansweredCommandIsResentThenItsGateSkipped) {
    run({
        replace({}, kRed, {send(1, kRed)}),
        clock(kTimeout, {}),
        clock(kTimeout + nanoseconds(1), {send(1, kRed)}),
        // Each resend starts its own wait.
        clock(2 * kTimeout, {}),
        clock(2 * kTimeout + ms(1), {send(1, kRed)}),
        clock(3 * kTimeout + ms(2), {silent_skip(1), send(2, kRed)}),
        // The next gate has its own resends.
        clock(4 * kTimeout + ms(3), {send(2, kRed)}),
        status_from(4 * kTimeout + ms(4), 2, {send(3, kRed)}),
    });
}

// Each gate has its own resends: the count starts again at each gate.
TEST(CommandQueue, TwoGatesInARowEachNeedingAResendAreBothAcknowledged) {
    const gate::CommandQueue queue = run(
        {
            replace({}, kRed, {send(1, kRed)}),
            clock(kTimeout + ms(1), {send(1, kRed)}),
            status_from(kTimeout + ms(10), 1, {send(2, kRed)}),
            clock(2 * kTimeout + ms(11), {send(2, kRed)}),
            status_from(2 * kTimeout + ms(20), 2, {send(3, kRed)}),
            status_from(2 * kTimeout + ms(30), 3, {}),
        },
        limits(1));
    EXPECT_FALSE(queue.skipped(2));
    EXPECT_TRUE(queue.gates().at(2).acknowledged);
}

// 1 s doubling to at most 60 s: 1, 2, 4, 8, 16, 32, 60, 60 s after each
// failed try.
TEST(CommandQueue, TheRetriesOfASkippedGateBackOffUpToAMinute) {
    std::vector<Step> steps = {
        replace({}, kRed, {send(1, kRed)}),
        clock(kTimeout + ms(1), {silent_skip(1)}),
    };
    nanoseconds failed = kTimeout + ms(1);
    for (const int delay_s : {1, 2, 4, 8, 16, 32, 60, 60}) {
        const nanoseconds due = failed + seconds(delay_s);
        steps.push_back(clock(due - ms(1), {}));
        steps.push_back(clock(due, {send(1, kRed)}));
        failed = due + kTimeout + ms(1);
        steps.push_back(clock(failed, {}));
    }
    run(steps, limits(0), {{1, "1"}});
}

TEST(CommandQueue, ResendsForRefusalsDoNotCountAgainstTheTimeoutResends) {
    const gate::CommandQueue queue = run(
        {
            replace({}, kGreen, {send(1, kGreen)}),
            refusal_from(ms(1), 1, {send(1, kGreen)}),
            refusal_from(ms(2), 1, {send(1, kGreen)}),
            refusal_from(ms(3), 1, {send(1, kGreen)}),
            clock(2 * kTimeout, {send(1, kGreen)}),
        },
        limits(1));
    EXPECT_EQ(pending_ids(queue), (std::vector<int>{1, 2, 3}));
}

TEST(CommandQueue, WithNoResendsAllowedTheSilentGateIsSkippedAtOnce) {
    const gate::CommandQueue queue = run(
        {
            replace({}, kYellow, {send(7, kYellow)}),
            clock(2 * kTimeout, {silent_skip(7)}),
        },
        limits(0), {{7, "7"}});
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_TRUE(queue.skipped(7));
}

// With max_refusals 5: the first send and 5 resends; the sixth refusal skips.
TEST(CommandQueue, AGateThatKeepsRefusingIsSkippedAfterItsRefusals) {
    std::vector<Step> steps = {replace({}, kRed, {send(1, kRed)})};
    for (int i = 1; i <= 5; ++i) {
        steps.push_back(refusal_from(ms(i), 1, {send(1, kRed)}));
    }
    steps.push_back(refusal_from(ms(6), 1, {refusing_skip(1), send(2, kRed)}));
    run(steps, limits(2, 5));
    run({replace({}, kRed, {send(1, kRed)}),
         refusal_from(ms(1), 1, {refusing_skip(1), send(2, kRed)})},
        limits(2, 0));
}

// Skipped gates are tried again once the queue has nothing else to do, one
// send each, 1 s, 2 s, 4 s ... apart, until they acknowledge.
TEST(CommandQueue, ASkippedGateIsTriedAgainWithABackOffUntilItAnswers) {
    run(
        {
            replace({}, kRed, {send(1, kRed)}),
            clock(kTimeout + ms(1), {silent_skip(1), send(2, kRed)}),
            status_from(ms(600), 2, {send(3, kRed)}),
            status_from(ms(700), 3, {}),
            clock(ms(1500), {}),
            clock(kTimeout + ms(1001), {send(1, kRed)}),
            // Silent again: no second skip line, the next try 2 s later.
            clock(kTimeout + ms(1502), {}),
            clock(kTimeout + ms(3501), {}),
            clock(kTimeout + ms(3502), {send(1, kRed)}),
            refusal_from(kTimeout + ms(3503), 1, {}),
            clock(kTimeout + ms(7502), {}),
            clock(kTimeout + ms(7503), {send(1, kRed)}),
            status_from(kTimeout + ms(7510), 1, {answers(1)}),
            clock(seconds(100), {}),
        },
        limits(0));
}

TEST(CommandQueue, ARequestSweepsSkippedGatesTooAndResetsTheirBackOff) {
    run(
        {
            replace({}, kRed, {send(1, kRed)}),
            clock(kTimeout + ms(1), {silent_skip(1), send(2, kRed)}),
            status_from(ms(600), 2, {send(3, kRed)}),
            status_from(ms(700), 3, {}),
            clock(ms(1501), {send(1, kRed)}),
            clock(ms(2002), {}),
            // Its back-off is 2 s now; a request starts from gate 1 all the
            // same, once it can no longer be answering red.
            replace(ms(2100), kGreen, {}),
            clock(ms(2500), {}),
            clock(ms(2501), {send(1, kGreen)}),
            clock(ms(3002), {send(2, kGreen)}),
            status_from(ms(3100), 2, {send(3, kGreen)}),
            status_from(ms(3200), 3, {}),
            // Back to a 1 s back-off from its failure in the sweep.
            clock(ms(4001), {}),
            clock(ms(4002), {send(1, kGreen)}),
            status_from(ms(4050), 1, {answers(1)}),
        },
        limits(0));
}

TEST(CommandQueue, ASkippedGateThatAcknowledgesInASweepAnswersAgain) {
    run(
        {
            replace({}, kRed, {send(1, kRed)}),
            clock(kTimeout + ms(1), {silent_skip(1), send(2, kRed)}),
            replace(ms(502), kGreen, {}),
            status_from(ms(510), 2, {}),
            clock(2 * kTimeout + ms(1), {send(1, kGreen)}),
            status_from(ms(1020), 1, {answers(1), send(2, kGreen)}),
        },
        limits(0));
}

TEST(CommandQueue, TheCommandedColourIsSentAgainEveryRefreshIntervalWhileTheBusIsIdle) {
    gate::ExchangeLimits refresh;
    refresh.refresh_interval = seconds(30);
    run(
        {
            replace({}, kYellow, {send(1, kYellow)}),
            status_from(ms(10), 1, {send(2, kYellow)}),
            status_from(ms(20), 2, {send(3, kYellow)}),
            status_from(ms(30), 3, {}),
            clock(seconds(29), {}),
            clock(seconds(30), {send(1, kYellow)}),
            clock(seconds(31), {send(1, kYellow)}),
            status_from(seconds(31) + ms(5), 1, {send(2, kYellow)}),
            status_from(seconds(31) + ms(10), 2, {send(3, kYellow)}),
            status_from(seconds(31) + ms(15), 3, {}),
            clock(seconds(59), {}),
            clock(seconds(60), {send(1, kYellow)}),
        },
        refresh);
}

// A refresh would otherwise give a refusing gate its whole budget of
// refusals again at every interval.
TEST(CommandQueue, ARefreshLeavesASkippedGateOnItsBackOff) {
    gate::ExchangeLimits refresh = limits(0, 1);
    refresh.refresh_interval = seconds(30);
    const gate::CommandQueue queue = run(
        {
            replace({}, kRed, {send(1, kRed)}),
            refusal_from(ms(5), 1, {send(1, kRed)}),
            refusal_from(ms(10), 1, {refusing_skip(1), send(2, kRed)}),
            status_from(ms(20), 2, {send(3, kRed)}),
            status_from(ms(30), 3, {}),
            // Its retries: 1 s, then 2 s, 4 s, 8 s, 16 s after each failure.
            clock(ms(1010), {send(1, kRed)}),
            refusal_from(ms(1015), 1, {}),
            clock(ms(3015), {send(1, kRed)}),
            refusal_from(ms(3020), 1, {}),
            clock(ms(7020), {send(1, kRed)}),
            refusal_from(ms(7025), 1, {}),
            clock(ms(15025), {send(1, kRed)}),
            refusal_from(ms(15030), 1, {}),
            // The refresh sweeps the others alone.
            clock(seconds(30), {send(2, kRed)}),
            status_from(seconds(30) + ms(5), 2, {send(3, kRed)}),
            status_from(seconds(30) + ms(10), 3, {}),
            clock(ms(31029), {}),
            clock(ms(31030), {send(1, kRed)}),
        },
        refresh);
    EXPECT_TRUE(queue.skipped(1));
    EXPECT_EQ(queue.gates().at(1).refusals, 6U);
}

TEST(CommandQueue, AGateSkippedInASweepOfTheColourItAcknowledgedIsNoLongerAcknowledged) {
    gate::ExchangeLimits refresh = limits(0, 0);
    refresh.refresh_interval = seconds(30);
    for (const bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "refusing" : "silent");
        const gate::CommandQueue queue = run(
            {
                replace({}, kYellow, {send(1, kYellow)}),
                status_from(ms(10), 1, {send(2, kYellow)}),
                status_from(ms(20), 2, {send(3, kYellow)}),
                status_from(ms(30), 3, {}),
                clock(seconds(30), {send(1, kYellow)}),
                refusing
                    ? refusal_from(seconds(30) + ms(5), 1, {refusing_skip(1), send(2, kYellow)})
                    : clock(seconds(30) + kTimeout + ms(1), {silent_skip(1), send(2, kYellow)}),
            },
            refresh);
        EXPECT_FALSE(queue.gates().at(1).acknowledged);
        EXPECT_TRUE(queue.gates().at(2).acknowledged);
    }
}

TEST(CommandQueue, NothingIsSentWithoutTheBusAndTheCommandedColourWhenItIsBack) {
    run({
        replace({}, kRed, {send(1, kRed)}),
        {Step::kBusLost, ms(10)},
        clock(ms(600), {}),
        replace(ms(700), kGreen, {}),
        clock(seconds(5), {}),
        {Step::kBusFound, seconds(6), 0, {send(1, kGreen)}},
        status_from(seconds(6) + ms(5), 1, {send(2, kGreen)}),
    });
}

// The ids of the gates whose view changed, and the views of all gates.
std::vector<int> changed_ids(gate::CommandQueue& queue) {
    std::vector<int> ids;
    for (const auto& gate : queue.take_changed()) {
        ids.push_back(gate.first);
    }
    return ids;
}

TEST(CommandQueue, KeepsAViewOfEachGateAndTellsWhichChanged) {
    gate::CommandQueue queue(limits(1));
    const gate::Clock::time_point t{};
    queue.replace(kGates, colour(kRed), t);
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.gates().at(2).commanded, colour(kRed));
    EXPECT_FALSE(queue.gates().at(2).acknowledged);

    queue.reply({1, true, 4, t + ms(1)}, t + ms(1));
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{1}));
    EXPECT_TRUE(queue.gates().at(1).acknowledged);
    EXPECT_EQ(queue.gates().at(1).status_code, 4);

    // Gate 2 refuses once (a counter alone changes), then falls silent and is
    // skipped.
    queue.reply({2, false, 0, t + ms(2)}, t + ms(2));
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{2}));
    queue.tick(t + ms(2) + kTimeout + ms(1));
    queue.tick(t + ms(2) + 2 * kTimeout + ms(2));
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{2}));
    EXPECT_FALSE(queue.gates().at(2).answering);

    // Gate 3: a broken reply, then its status reply.
    queue.bad_checksum();
    queue.reply({3, true, 5, t + seconds(1) + ms(100)}, t + seconds(1) + ms(100));
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{3}));

    // A failed retry of gate 2 is a time-out, not a new skip.
    queue.tick(t + seconds(3));
    queue.tick(t + seconds(3) + kTimeout + ms(1));
    const gate::GateView two = queue.gates().at(2);
    EXPECT_EQ(two.refusals, 1U);
    EXPECT_EQ(two.timeouts, 3U);
    EXPECT_EQ(two.skips, 1U);
    EXPECT_EQ(queue.gates().at(3).crc_errors, 1U);
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{2}));

    // A status reply on the idle bus is its gate's; a broken one is no gate's.
    queue.bad_checksum();
    queue.reply({1, true, 7, t + seconds(4)}, t + seconds(4));
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{1}));
    EXPECT_EQ(queue.gates().at(1).status_code, 7);
    EXPECT_EQ(queue.gates().at(1).crc_errors, 0U);

    // Without the bus no gate answers; when it is back, all but the skipped.
    queue.bus_lost();
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{1, 3}));
    queue.bus_found(kGates, t + seconds(5));
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{1, 3}));
    EXPECT_FALSE(queue.gates().at(2).answering);

    // A new colour: commanded, not yet acknowledged, on every gate.
    queue.replace(kGates, colour(kGreen), t + seconds(6));
    EXPECT_EQ(changed_ids(queue), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.gates().at(3).commanded, colour(kGreen));
    EXPECT_FALSE(queue.gates().at(3).acknowledged);
}

TEST(CommandQueue, AGateSkippedForRefusingStillAnswers) {
    gate::CommandQueue queue(limits(2, 0));
    queue.replace({{5, "5"}}, colour(kRed), {});
    queue.take_changed();
    queue.reply({5, false, 0, gate::Clock::time_point{} + ms(1)},
                gate::Clock::time_point{} + ms(1));
    EXPECT_TRUE(queue.skipped(5));
    EXPECT_TRUE(queue.skipped_for_refusing(5));
    EXPECT_TRUE(queue.gates().at(5).answering);
    EXPECT_FALSE(queue.gates().at(5).acknowledged);
    EXPECT_EQ(queue.gates().at(5).skips, 1U);
}

TEST(CommandQueue, KeepsTheLastFrameSentForABusThatEchoesIt) {
    gate::CommandQueue queue(gate::ExchangeLimits{});
    EXPECT_FALSE(queue.last_sent().has_value());
    queue.replace(kGates, colour(kRed), {});
    const gate::CommandFrame first = {0x01, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x06};
    EXPECT_EQ(queue.last_sent(), first);
    queue.reply({1, true, 4, {}}, {});
    const gate::CommandFrame second = {0x02, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD9, 0x35};
    EXPECT_EQ(queue.last_sent(), second);
    queue.reply({2, true, 4, {}}, {});
    queue.reply({3, true, 4, {}}, {});
    const gate::CommandFrame third = {0x03, 0x06, 0x05, 0x05, 0x00, 0x03, 0xD8, 0xE4};
    EXPECT_EQ(queue.last_sent(), third);
}

}  // namespace
