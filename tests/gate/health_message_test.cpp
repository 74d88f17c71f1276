// The health message: its text, and when it goes out (tables of what the
// loop finds, in time, and whether the message is due then).
#include "gate/health_message.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using gate::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Base report for both tests. The counters are filled by position, and the JSON text below shows
// the order: 12 accepted, 1 ignored, 0 dropped, 2 reconnections, 0 failsafes. state_saved is left
// at its default, which that text expects to be true.
gate::HealthReport six_gates() {
    gate::HealthReport report;
    report.self_id = "gate-ctl-1";
    report.version = "0.2.0";
    report.uptime_s = 3600;
    report.commanded = "green";
    report.health.gates = 6;
    report.health.acknowledged = 5;
    report.health.bus_open = true;
    report.health.skipped = {{3, true}};
    report.counters = {12, 1, 0, 2, 0};
    return report;
}

TEST(HealthJson, IsCompactWithItsMembersInOrder) {
    EXPECT_EQ(gate::health_json(six_gates()),
              R"({"self_id":"gate-ctl-1","version":"0.2.0","uptime_s":3600,"commanded":"green",)"
              R"("gates":6,"acknowledged":5,"bus":"open","skipped":[{"id":3,"reason":"refuses"}],)"
              R"("requests_accepted":12,"requests_ignored":1,"requests_dropped":0,)"
              R"("reconnections":2,"failsafes":0,"state_saved":true})");
    // The whole text has been compared above, so only the members changed here are looked for: a
    // lost bus, two skips with one reason each, and an unsaved state.
    gate::HealthReport lost = six_gates();
    lost.health.bus_open = false;
    lost.health.skipped = {{2, false}, {9, true}};
    lost.state_saved = false;
    const std::string text = gate::health_json(lost);
    EXPECT_NE(text.find(R"("bus":"lost","skipped":[{"id":2,"reason":"silent"},)"
                        R"({"id":9,"reason":"refuses"}])"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("state_saved":false})"), std::string::npos) << text;
}

TEST(HealthFeed, GoesOutAtEachConnectionAndChangeAtMostOnceASecondAndEveryMinute) {
    const Clock::time_point start = Clock::time_point{} + seconds(100);
    const struct {
        const char* name;
        std::function<void(gate::HealthReport&)> change;  // after the first message, at 10 ms
        unsigned long connections;
        Clock::duration due;  // after the first message
    } cases[] = {
        {"nothing changes", [](gate::HealthReport&) {}, 1, seconds(60)},
        {"a counter", [](gate::HealthReport& r) { ++r.counters.requests_accepted; }, 1,
         seconds(60)},
        {"the uptime", [](gate::HealthReport& r) { r.uptime_s += 5; }, 1, seconds(60)},
        {"the colour", [](gate::HealthReport& r) { r.commanded = "red"; }, 1, seconds(1)},
        {"a gate acknowledged", [](gate::HealthReport& r) { r.health.acknowledged = 6; }, 1,
         seconds(1)},
        {"the bus", [](gate::HealthReport& r) { r.health.bus_open = false; }, 1, seconds(1)},
        {"a skip", [](gate::HealthReport& r) { r.health.skipped.clear(); }, 1, seconds(1)},
        {"the state file", [](gate::HealthReport& r) { r.state_saved = false; }, 1, seconds(1)},
        {"a new connection", [](gate::HealthReport&) {}, 2, seconds(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gate::HealthFeed feed;
        // Before its first message the feed has no moment to offer.
        EXPECT_EQ(feed.next_due(), std::nullopt);
        gate::HealthReport report = six_gates();
        // A true answer counts as the message sent: this report and connection number are what
        // later calls are compared with.
        ASSERT_TRUE(feed.due(start, report, 1));  // the first connection's
        c.change(report);
        // The feed learns of a change only through due(), so this call must come before next_due()
        // is read. A new colour seen at 10 ms is held back until 1 s after the first message; a
        // counter or the uptime leaves the 60 s standing.
        EXPECT_FALSE(feed.due(start + milliseconds(10), report, c.connections));
        EXPECT_EQ(feed.next_due(), start + c.due);
        EXPECT_FALSE(feed.due(start + c.due - milliseconds(1), report, c.connections));
        EXPECT_TRUE(feed.due(start + c.due, report, c.connections));
        // The minute runs from the message just sent, not from the first: a colour change goes out
        // at 1 s and the next message is due at 61 s.
        EXPECT_EQ(feed.next_due(), start + c.due + seconds(60));
    }
}

}  // namespace
