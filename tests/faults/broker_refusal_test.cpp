// A broker that accepts every connection and closes it at once, as one whose
// permissions refuse one of the service's topics does: the service backs off
// more and more instead of reconnecting every second, says what to check,
// and commands the failsafe colour, since such a broker is never present.
#include <signal.h>

#include "faults/fault_fixture.h"
#include "support/closing_broker.h"

namespace faulttest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kYellow = 2;
const char* const kAccepted = "on_connect: Connection Accepted.";

TEST_F(Faults, ABrokerThatClosesEachConnectionAtOnceIsNeverTrusted) {
    testsupport::ClosingBroker closing;
    GateSim sim(work_);
    start(config(sim.path(), {{"failsafe_colour", "yellow"},
                              {"failsafe_after_s", 3},
                              {"mqtt_server_port", closing.port()},
                              {"mqtt_client_id", "ctl-9-controller"}}));
    ASSERT_TRUE(service_->wait_for_stdout(kAccepted, kLongPatience));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(service_->wait_for_stderr(
        "broker closes the connection right after accepting it: check its permissions for "
        "road/ctl-9/control, road/ctl-9/status and that no other client uses the client id "
        "ctl-9-controller",
        kLongPatience))
        << service_->stderr_text();
    ASSERT_TRUE(servicetest::wait_for_occurrences([this] { return service_->stdout_text(); },
                                                  kAccepted, 4, kLongPatience));
    // The waits before the second, third and fourth attempts are drawn from
    // at least half of 1 s, 2 s and 4 s; a back-off that started again at
    // every accepted connection would wait at most 1 s each time.
    EXPECT_GE(Clock::now() - first, std::chrono::milliseconds(3500));
    ASSERT_TRUE(service_->wait_for_stderr("broker lost for 3 s, commanding failsafe yellow",
                                          kLongPatience));
    EXPECT_TRUE(gates_hold(sim, kYellow, kLongPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service_->stderr_text(), "broker closes the connection"), 1U);
}

}  // namespace
}  // namespace faulttest
