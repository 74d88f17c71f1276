// The silence of the control requests as a supervision of its own: with
// failsafe_after_silence_s the service commands the failsafe colour once per
// silence, counted from the start, also when the broker is present and
// grants the subscription but delivers nothing (a mosquitto ACL that leaves
// the control topic's read out).
#include <signal.h>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;  // the initial colour
const char* const kSilence = "no control request for ";

TEST_F(Faults, TheFailsafeColourComesOncePerSilenceUntilARequestIsAccepted) {
    GateSim sim(work_);
    start(config(sim.path(), {{"failsafe_colour", "yellow"}, {"failsafe_after_silence_s", 2}}));
    ASSERT_TRUE(subscribed()) << service_->stdout_text();
    ASSERT_TRUE(service_->wait_for_stderr("no control request for 2 s, commanding failsafe yellow",
                                          kLongPatience))
        << service_->stderr_text();
    ASSERT_TRUE(gates_hold(sim, kYellow, kLongPatience));

    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.publish(kControlTopic, request("green")));
    ASSERT_TRUE(gates_hold(sim, kGreen, kLongPatience));
    EXPECT_EQ(count_of(service_->stderr_text(), kSilence), 1U);
    // The next silence, counted from that request.
    ASSERT_TRUE(servicetest::wait_for_occurrences([this] { return service_->stderr_text(); },
                                                  kSilence, 2, kLongPatience));
    EXPECT_TRUE(gates_hold(sim, kYellow, kLongPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(Faults, WithoutAFailsafeColourTheSilenceIsOnlySaid) {
    GateSim sim(work_);
    start(config(sim.path(), {{"failsafe_after_silence_s", 1}}));
    ASSERT_TRUE(subscribed()) << service_->stdout_text();
    ASSERT_TRUE(service_->wait_for_stderr("no control request for 1 s\n", kLongPatience))
        << service_->stderr_text();
    EXPECT_TRUE(gates_hold(sim, kRed, kLongPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service_->stderr_text(), "commanding failsafe"), 0U);
}

testsupport::MosquittoBroker::Options control_unreadable() {
    testsupport::MosquittoBroker::Options options;
    options.acl = "user gate\ntopic write road/ctl-9/#\n";
    return options;
}

class DeafBroker : public Faults {
  protected:
    DeafBroker() : Faults(control_unreadable()) {}
};

TEST_F(DeafBroker, GrantsTheSubscriptionDeliversNothingAndTheSilenceSeesIt) {
    GateSim sim(work_);
    start(config(
        sim.path(),
        {{"failsafe_colour", "yellow"}, {"failsafe_after_s", 3}, {"failsafe_after_silence_s", 5}}));
    ASSERT_TRUE(subscribed()) << service_->stdout_text();
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.publish(kControlTopic, request("green")));
    ASSERT_TRUE(service_->wait_for_stderr("no control request for 5 s, commanding failsafe yellow",
                                          kLongPatience))
        << service_->stderr_text();
    EXPECT_TRUE(gates_hold(sim, kYellow, kLongPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    // Present all along: the outage's failsafe never came.
    EXPECT_EQ(count_of(service_->stderr_text(), "broker lost"), 0U);
    EXPECT_EQ(count_of(service_->stdout_text(), "recv control request"), 0U);
}

}  // namespace
}  // namespace faulttest
