// A broker that stops answering (SIGSTOP: the connection stays open, nothing
// comes back) is seen within seconds: the failsafe colour on every gate and
// the connection given up. A broker on a slow path (every packet delayed by
// 1 s each way) is never taken for lost. A broker that acknowledges nothing
// does not bring an order from before its outage back over the failsafe.
#include <signal.h>

#include "faults/fault_fixture.h"
#include "support/delay_relay.h"

namespace faulttest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;  // the initial colour
const char* const kGivenUp = "mqtt disconnected: no acknowledgement for 10 s";
const char* const kDisconnected = "mqtt disconnected: ";
const char* const kFailsafe = "commanding failsafe";

class BrokerStall : public Faults {
  protected:
    // Starts the service on `sim` with the failsafe colour yellow after
    // `after_s` and the broker at `port`, and waits until it has subscribed
    // and every gate holds the initial colour.
    void start_on(GateSim& sim, int after_s, unsigned short port) {
        start(config(sim.path(), {{"failsafe_colour", "yellow"},
                                  {"failsafe_after_s", after_s},
                                  {"mqtt_server_port", port}}));
        ASSERT_TRUE(subscribed()) << service_->stdout_text();
        ASSERT_TRUE(gates_hold(sim, kRed, kLongPatience));
    }
};

TEST_F(BrokerStall, AStoppedBrokerBringsTheFailsafeColourAndIsGivenUpWithinSeconds) {
    GateSim sim(work_);
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(kReportTopic));
    ASSERT_NO_FATAL_FAILURE(start_on(sim, 3, broker_.port()));
    // Eleven reports after the subscription: the broker has been present for
    // the 10 s that end the start's outage, so the next one counts from its
    // own beginning.
    const std::size_t reports = observer.received_on(kReportTopic).size();
    ASSERT_TRUE(observer.wait_for(kReportTopic, reports + 11, kLongPatience));
    const pid_t broker = broker_.pid();
    ASSERT_EQ(kill(broker, SIGSTOP), 0);
    const Clock::time_point stopped = Clock::now();
    const auto left = [&](milliseconds bound) {
        return std::chrono::duration_cast<milliseconds>(bound - (Clock::now() - stopped));
    };
    // Seconds, not minutes: the bounds leave room for a loaded machine.
    const bool lost = service_->wait_for_stderr("broker lost for 3 s, commanding failsafe yellow",
                                                left(seconds(3 + 27)));
    const bool given_up = service_->wait_for_stdout(kGivenUp, left(seconds(10 + 30)));
    const bool yellow = gates_hold(sim, kYellow, kLongPatience);
    kill(broker, SIGCONT);  // before any assertion ends the case
    EXPECT_TRUE(lost) << service_->stderr_text();
    EXPECT_TRUE(given_up) << service_->stdout_text();
    EXPECT_TRUE(yellow);
    // The service connects again once the broker goes on.
    EXPECT_TRUE(subscribed(2));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service_->stderr_text(), kFailsafe), 1U);
    EXPECT_EQ(count_of(service_->stdout_text(), kDisconnected), 1U);
}

TEST_F(BrokerStall, ABrokerOnAPathThatDelaysEveryPacketByASecondIsNeverLost) {
    GateSim sim(work_);
    testsupport::DelayRelay relay(broker_.port(), milliseconds(1000));
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(kReportTopic));
    // The connection takes four delays (CONNECT, CONNACK, SUBSCRIBE, SUBACK)
    // before the broker is present: well within the failsafe's 10 s.
    ASSERT_NO_FATAL_FAILURE(start_on(sim, 10, relay.port()));
    const std::size_t reports_before = observer.received_on(kReportTopic).size();
    const auto failed = [&] {
        return count_of(service_->stderr_text(), kFailsafe) != 0 ||
               count_of(service_->stdout_text(), kDisconnected) != 0;
    };
    // At least twenty seconds and fifteen reports, each acknowledged two
    // seconds after it went; the watch ends early at a failure. The reports
    // do not wait for those acknowledgements: had each waited for the one
    // before, they would have come 2 s apart at the least, which load cannot
    // shorten.
    const Clock::time_point watch = Clock::now();
    Clock::time_point first{};
    Clock::time_point fifteenth{};
    const bool ended = wait_until(
        [&] {
            const std::size_t count = observer.received_on(kReportTopic).size() - reports_before;
            const Clock::time_point now = Clock::now();
            if (count >= 1 && first == Clock::time_point{}) {
                first = now;
            }
            if (count >= 15 && fifteenth == Clock::time_point{}) {
                fifteenth = now;
            }
            return failed() || (fifteenth != Clock::time_point{} && now - watch >= seconds(20));
        },
        kLongPatience);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(failed()) << service_->stderr_text() << service_->stdout_text();
    ASSERT_NE(fifteenth, Clock::time_point{}) << "fewer than 15 reports";
    EXPECT_LT(fifteenth - first, seconds(2 * 14));
    EXPECT_EQ(sim.state(), (std::map<int, int>{{1, kRed}, {2, kRed}, {3, kRed}}));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// A broker that takes every connection, sends its retained green after each
// subscription and acknowledges no report: each connection is present for
// 5 s and given up after 10 s, so the outage that brought the failsafe colour
// never ends, and the green sent again at each reconnection waits for its
// end instead of undoing the failsafe. Once the broker acknowledges again,
// 10 s of presence end the outage and the standing green comes back.
TEST_F(BrokerStall, AStandingOrderSentAgainInTheOutageWaitsForTheOutageToEnd) {
    GateSim sim(work_);
    testsupport::DelayRelay relay(broker_.port(), milliseconds(0));
    relay.pass_acknowledgements(false);
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.publish(kControlTopic, request("green"), true));
    start(config(sim.path(), {{"failsafe_colour", "yellow"},
                              {"failsafe_after_s", 1},
                              {"mqtt_server_port", relay.port()}}));
    ASSERT_TRUE(subscribed()) << service_->stdout_text();
    ASSERT_TRUE(gates_hold(sim, kGreen, kLongPatience));
    ASSERT_TRUE(service_->wait_for_stderr("commanding failsafe yellow", kLongPatience));
    ASSERT_TRUE(gates_hold(sim, kYellow, kLongPatience));

    // Two reconnections, each bringing the green again.
    ASSERT_TRUE(subscribed(3)) << service_->stdout_text();
    EXPECT_EQ(count_of(service_->stdout_text(), "to green"), 1U) << service_->stdout_text();
    EXPECT_EQ(sim.state(), (std::map<int, int>{{1, kYellow}, {2, kYellow}, {3, kYellow}}));

    relay.pass_acknowledgements(true);
    ASSERT_TRUE(service_->wait_for_stdout("change traffic light status from: yellow to green",
                                          kLongPatience))
        << service_->stdout_text();
    EXPECT_TRUE(gates_hold(sim, kGreen, kLongPatience));
    EXPECT_EQ(count_of(service_->stderr_text(), kFailsafe), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

}  // namespace
}  // namespace faulttest
