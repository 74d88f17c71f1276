// When the per-gate messages go out: tables of changes to a gate's view, in
// time, and the moments its messages are due.
#include "gate/gate_status_feed.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using gate::Clock;
using gate::GateView;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A fixed moment, passed in by hand, so the gaps below are exact arithmetic and no test sleeps or
// reads a clock.
const Clock::time_point kStart = Clock::time_point{} + seconds(1000);

// Leaves the counters, the reply time and `answering` at their defaults; the JSON test below shows
// those as zeros, null and true.
GateView acknowledged_red() {
    GateView view;
    view.commanded = gate::Colour::kRed;
    view.acknowledged = true;
    view.status_code = 5;
    return view;
}

// A feed that has sent gate 1's `view` at kStart.
gate::GateStatusFeed sent_once(const GateView& view) {
    gate::GateStatusFeed feed;
    // A gate the feed has not sent yet is due at once. Taking its message at kStart empties the
    // feed and makes kStart the moment from which the next gap counts.
    feed.changed({{1, view}});
    EXPECT_EQ(feed.due(kStart).size(), 1U);
    return feed;
}

// The gap runs from the last message, not from the change, and its length depends on which members
// differ from the view sent last.
TEST(GateStatusFeed, ACounterAloneWaitsASecondAfterTheLastMessageAnyOtherMember100Ms) {
    const struct {
        const char* change;
        std::function<void(GateView&)> apply;
        Clock::duration gap;
    } cases[] = {
        {"a time-out", [](GateView& v) { ++v.timeouts; }, seconds(1)},
        {"a refusal", [](GateView& v) { ++v.refusals; }, seconds(1)},
        {"a checksum error", [](GateView& v) { ++v.crc_errors; }, seconds(1)},
        {"a skip", [](GateView& v) { ++v.skips; }, seconds(1)},
        {"every counter", [](GateView& v) { v.timeouts = v.refusals = v.crc_errors = v.skips = 3; },
         seconds(1)},
        {"a new reply with the same status", [](GateView& v) { v.replied_at = kStart; },
         seconds(1)},
        {"the colour", [](GateView& v) { v.commanded = gate::Colour::kGreen; }, milliseconds(100)},
        {"the acknowledgement", [](GateView& v) { v.acknowledged = false; }, milliseconds(100)},
        {"answering", [](GateView& v) { v.answering = false; }, milliseconds(100)},
        {"the status code", [](GateView& v) { v.status_code = 6; }, milliseconds(100)},
        {"a skip with answering",
         [](GateView& v) {
             // With both kinds of member changed, the shorter gap wins.
             ++v.skips;
             v.answering = false;
         },
         milliseconds(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // The change comes at `after` the last message: it waits for the gap,
        // or goes out at once when the gap has passed.
        for (const Clock::duration after : std::initializer_list<Clock::duration>{
                 milliseconds(10), milliseconds(700), seconds(5)}) {
            gate::GateStatusFeed feed = sent_once(acknowledged_red());
            GateView view = acknowledged_red();
            c.apply(view);
            feed.changed({{1, view}});
            // changed() takes no time, so `after` matters just for when due() is asked. A colour
            // change at 700 ms is past its 100 ms gap and goes out at 700 ms; a time-out at 700 ms
            // waits until 1000 ms.
            const Clock::time_point changed = kStart + after;
            // The due moment may already lie in the past, as with a change at 5 s: it is not moved
            // up to the present.
            EXPECT_EQ(feed.next_due(), kStart + c.gap);
            if (changed < kStart + c.gap) {
                // One clock tick early gives nothing, and asking early must not use up the waiting
                // message.
                EXPECT_TRUE(feed.due(kStart + c.gap - Clock::duration(1)).empty());
            }
            const auto sent = feed.due(std::max(changed, kStart + c.gap));
            ASSERT_EQ(sent.size(), 1U);
            EXPECT_EQ(sent.front().second, view);
            EXPECT_EQ(feed.next_due(), std::nullopt);
        }
    }
}

TEST(GateStatusJson, GivesTheLastReplyInUtcOrNull) {
    GateView view = acknowledged_red();
    // The whole text is compared, so the order of the keys counts too. The reply time is a
    // separate system_clock argument, since UTC needs wall-clock time.
    EXPECT_EQ(gate::gate_status_json("ctl-1", 7, view, std::nullopt),
              R"({"acknowledged":true,"answering":true,"commanded":"red","crc_errors":0,"id":7,)"
              R"("refusals":0,"replied_at":null,"self_id":"ctl-1","skips":0,"status_code":5,)"
              R"("status_text":"closed","timeouts":0})");
    const auto at = std::chrono::system_clock::time_point(milliseconds(1799098200123));
    EXPECT_NE(gate::gate_status_json("ctl-1", 7, view, at)
                  .find(R"("replied_at":"2027-01-04T21:30:00.123Z")"),
              std::string::npos);
}

TEST(GateStatusFeed, CountersThatKeepChangingGoOutOnceASecondAndTheLastStateAlways) {
    gate::GateStatusFeed feed = sent_once(acknowledged_red());
    GateView view = acknowledged_red();
    std::vector<Clock::duration> sent_at;
    const Clock::duration stop = milliseconds(3050);
    // Changes come every 10 ms up to 3050 ms. The five after the message at 3 s wait for 4 s, and
    // nothing is left to send at 5 s.
    for (Clock::duration t = milliseconds(10); t <= seconds(5); t += milliseconds(10)) {
        if (t <= stop) {
            ++view.refusals;
            feed.changed({{1, view}});
        }
        for (const auto& message : feed.due(kStart + t)) {
            sent_at.push_back(t);
            // A message carries the view as it is when sent, not as it was when the wait began:
            // the one at 1 s has 100 refusals.
            EXPECT_EQ(message.second.refusals, view.refusals);
        }
    }
    EXPECT_EQ(sent_at,
              (std::vector<Clock::duration>{seconds(1), seconds(2), seconds(3), seconds(4)}));
    EXPECT_EQ(feed.next_due(), std::nullopt);
}

TEST(GateStatusFeed, AMemberThatChangesWhileCountersWaitGoesOutWithThem) {
    gate::GateStatusFeed feed = sent_once(acknowledged_red());
    GateView view = acknowledged_red();
    ++view.timeouts;
    feed.changed({{1, view}});
    view.answering = false;
    feed.changed({{1, view}});
    // The second change pulls the due moment forward from 1 s to 100 ms, and a single message then
    // carries both.
    EXPECT_EQ(feed.next_due(), kStart + milliseconds(100));
    const auto sent = feed.due(kStart + milliseconds(150));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent.front().second, view);
}

TEST(GateStatusFeed, AViewBackToTheOneSentLastIsNotSentAgain) {
    gate::GateStatusFeed feed = sent_once(acknowledged_red());
    GateView view = acknowledged_red();
    view.acknowledged = false;
    feed.changed({{1, view}});
    // The comparison is with the view sent last, so undoing a change before its message goes out
    // cancels the wait.
    feed.changed({{1, acknowledged_red()}});
    EXPECT_EQ(feed.next_due(), std::nullopt);
    EXPECT_TRUE(feed.due(kStart + seconds(2)).empty());
}

TEST(GateStatusFeed, EachGateKeepsItsOwnPaceAndANewConnectionSendsEveryGateAtOnce) {
    gate::GateStatusFeed feed = sent_once(acknowledged_red());
    GateView counted = acknowledged_red();
    ++counted.crc_errors;
    // Gate 2 is new to the feed and goes out at 10 ms, while gate 1's counter still has to wait
    // until 1 s.
    feed.changed({{1, counted}, {2, acknowledged_red()}});
    const auto first = feed.due(kStart + milliseconds(10));
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first.front().first, 2);

    // This overrides both the gaps and the comparison: gate 2 is sent again 10 ms after its last
    // message, with the same view.
    feed.everything({{1, counted}, {2, acknowledged_red()}});
    // The earliest possible time point means due whatever the time is now.
    EXPECT_EQ(feed.next_due(), Clock::time_point::min());
    const auto again = feed.due(kStart + milliseconds(20));
    ASSERT_EQ(again.size(), 2U);
    EXPECT_EQ(again[0].first, 1);
    EXPECT_EQ(again[0].second, counted);
    EXPECT_EQ(again[1].first, 2);
}

}  // namespace
