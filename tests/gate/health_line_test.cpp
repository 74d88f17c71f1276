// systemd's STATUS line: its text, and how a real command queue's gates are
// counted in it while sweeps go on and gates fall silent or refuse.
#include "gate/health_line.h"

#include <gtest/gtest.h>

namespace {

using gate::Colour;
using gate::GateReply;
using gate::Health;
using gate::SkippedGate;
using std::chrono::milliseconds;

// The first five skipped gates are written out in the order given and the rest are only counted:
// seven skipped give five names and "and 2 more", exactly five give no tail. The gate counts are
// printed as they stand in Health, not worked out from the skipped list: the case with 12 gates, 0
// acknowledged and one skipped prints 0/12.
TEST(HealthLine, CountsTheBusTheBrokerAndNamesAtMostFiveSkippedGates) {
    // The flag beside each gate number picks the word in brackets: true prints "(refuses)", false
    // prints "(silent)".
    const SkippedGate silent1{1, false}, silent2{2, false}, refuses3{3, true}, silent4{4, false},
        silent5{5, false}, refuses6{6, true}, silent9{9, false};
    const struct {
        Health health;
        const char* line;
    } cases[] = {
        {{5, 5, {}, true, true}, "5/5 gates acknowledged, bus open, broker connected"},
        {{5, 0, {}, false, false}, "0/5 gates acknowledged, bus lost, broker not connected"},
        {{0, 0, {}, true, false}, "0/0 gates acknowledged, bus open, broker not connected"},
        {{12, 10, {refuses3, silent9}, true, true},
         "10/12 gates acknowledged, bus open, broker connected; skipped: 3 (refuses), 9 (silent)"},
        {{12, 0, {refuses3}, false, true},
         "0/12 gates acknowledged, bus lost, broker connected; skipped: 3 (refuses)"},
        {{9, 4, {silent1, silent2, refuses3, silent4, silent5}, true, true},
         "4/9 gates acknowledged, bus open, broker connected; skipped: 1 (silent), 2 (silent), "
         "3 (refuses), 4 (silent), 5 (silent)"},
        {{9, 2, {silent1, silent2, refuses3, silent4, silent5, refuses6, silent9}, true, true},
         "2/9 gates acknowledged, bus open, broker connected; skipped: 1 (silent), 2 (silent), "
         "3 (refuses), 4 (silent), 5 (silent) and 2 more"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate::health_line(c.health), c.line);
    }
}

// A queue of gates 1 to 4, with one resend and one refusal allowed.
class GatesHealth : public ::testing::Test {
  protected:
    GatesHealth() : queue_(limits()) {}

    // Static, because the constructor calls it to build queue_, before the fixture's members
    // exist.
    static gate::ExchangeLimits limits() {
        gate::ExchangeLimits limits;
        limits.response_timeout = milliseconds(100);
        limits.max_resends = 1;
        limits.max_refusals = 1;
        return limits;
    }

    // The gate in flight replies: a status reply or a refusal.
    void reply(bool status) {
        // value() throws when no gate is in flight, so a reply too many fails the test. The
        // instant is taken once, so the reply and the queue agree on it.
        const int id = queue_.in_flight().value();
        const gate::Clock::time_point at = step();
        queue_.reply(GateReply{id, status, 5, at}, at);
    }
    // The gate in flight stays silent through its resend.
    void silent() {
        // Each tick comes 101 ms after the previous step, just past the 100 ms timeout: the first
        // uses up the one resend, the second gets the gate skipped.
        for (int i = 0; i < 2; ++i) {
            queue_.tick(step(milliseconds(101)));
        }
    }
    Health health(bool bus_open = true) const {
        return gate::gates_health(queue_, kGates, bus_open);
    }
    // Time moves only through this method, so the timeouts do not depend on how fast the test
    // runs.
    gate::Clock::time_point step(gate::Clock::duration by = milliseconds(1)) {
        now_ += by;
        return now_;
    }

    const std::map<int, std::string> kGates = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}};
    gate::CommandQueue queue_;
    gate::Clock::time_point now_{};
};

// A gate that has acknowledged nothing since the start is not counted while
// its command is pending; one that has is not counted against until it fails.
TEST_F(GatesHealth, GatesOfTheSweepUnderWayCountOnceTheyHaveAcknowledgedAnything) {
    queue_.replace(kGates, Colour::kRed, step());
    EXPECT_EQ(health().acknowledged, 0U);
    reply(true);  // 1
    EXPECT_EQ(health().acknowledged, 1U);
    silent();  // 2
    EXPECT_EQ(health().acknowledged, 1U);
    EXPECT_EQ(health().skipped, (std::vector<SkippedGate>{{2, false}}));
    reply(false);
    reply(false);  // 3 refuses twice
    EXPECT_EQ(health().skipped, (std::vector<SkippedGate>{{2, false}, {3, true}}));
    EXPECT_EQ(health().acknowledged, 1U);
    reply(true);  // 4
    EXPECT_EQ(health().acknowledged, 2U);
    EXPECT_EQ(health().gates, 4U);

    queue_.replace(kGates, Colour::kGreen, step());
    EXPECT_EQ(health().acknowledged, 2U);  // 1 and 4, pending again
}

TEST_F(GatesHealth, ASkippedGateStaysCountedAgainstUntilItAcknowledges) {
    queue_.replace(kGates, Colour::kRed, step());
    reply(true);
    silent();  // 2
    reply(true);
    reply(true);
    // A new colour: every gate pending again, gate 2 still skipped.
    queue_.replace(kGates, Colour::kGreen, step());
    EXPECT_EQ(health().acknowledged, 3U);
    reply(true);
    // Gate 2 may still be answering red: green goes out to it after that.
    EXPECT_FALSE(queue_.in_flight().has_value());
    queue_.tick(step(milliseconds(100)));
    EXPECT_EQ(queue_.in_flight(), 2);
    reply(true);  // 2 answers the new colour
    const Health now = health();
    EXPECT_EQ(now.acknowledged, 4U);
    EXPECT_TRUE(now.skipped.empty());
}

TEST_F(GatesHealth, AGateThatAcknowledgedThenRefusesTheSameColourIsCountedAgainst) {
    queue_.replace(kGates, Colour::kRed, step());
    for (int i = 0; i < 4; ++i) {
        reply(true);
    }
    queue_.replace(kGates, Colour::kRed, step());  // on an idle bus: a sweep again
    reply(true);
    reply(false);
    reply(false);                                     // 2 refuses
    EXPECT_FALSE(queue_.gates().at(2).acknowledged);  // the skip takes it back
    // The other three acknowledgements stand, whether from this sweep or the earlier one: 4 - 1 =
    // 3.
    EXPECT_EQ(health().acknowledged, 3U);
    EXPECT_EQ(health().skipped, (std::vector<SkippedGate>{{2, true}}));
}

TEST_F(GatesHealth, WithTheBusLostNoGateCountsAndTheSkippedStayNamed) {
    queue_.replace(kGates, Colour::kRed, step());
    silent();  // 1
    for (int i = 0; i < 3; ++i) {
        reply(true);
    }
    queue_.bus_lost();
    // The bus state comes from the caller, and false alone takes the count to 0.
    const Health lost = health(false);
    EXPECT_EQ(lost.acknowledged, 0U);
    EXPECT_FALSE(lost.bus_open);
    EXPECT_EQ(lost.skipped, (std::vector<SkippedGate>{{1, false}}));
    queue_.bus_found(kGates, step());
    // The skip of gate 1 outlives the loss of the bus, so the count comes back as 4 - 1 = 3.
    EXPECT_EQ(health().acknowledged, 3U);
}

}  // namespace
