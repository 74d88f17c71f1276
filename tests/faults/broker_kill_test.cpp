// A broker that dies without warning (SIGKILL) and comes back on its port.
#include <signal.h>

#include <thread>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

using servicetest::command;
using testsupport::acknowledge_sweep_to;

// The sweep ends with gate 3, whatever pauses a loaded machine puts in it.
constexpr int kLastGate = 3;

TEST_F(Faults, AfterEachBrokerKillTheServiceReconnectsAndObeysTheNextRequest) {
    const std::size_t kills = rounds(3, 10);
    testsupport::ChildProcess& service = start(config(bus_.slave_path()));
    // The opening sweep must be read to its end, or its leftover frames would be taken below for
    // the answer to the first request.
    acknowledge_sweep_to(bus_, bus_.read_exactly(8, kLongPatience), kLastGate, kLongPatience);
    ASSERT_TRUE(subscribed());
    std::uniform_int_distribution<int> pause_ms(0, 500);
    std::string colour = "red";
    for (std::size_t round = 1; round <= kills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        std::this_thread::sleep_for(milliseconds(pause_ms(random_)));
        broker_.kill();
        std::this_thread::sleep_for(milliseconds(pause_ms(random_)));
        broker_.start();
        // Grants add up over the service's life: one at start and one per reconnection, so round 1
        // waits for the second. Waiting for `round` would be met by an older grant, and the
        // request could be published before the new subscription and be lost.
        ASSERT_TRUE(subscribed(round + 1));
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        colour = other_colour(colour);
        ASSERT_TRUE(observer.publish(servicetest::kControlTopic, request(colour)));
        const testsupport::Bytes first = bus_.read_exactly(8, kLongPatience);
        ASSERT_EQ(first, command(1, value_of(colour)));
        // `first` was gate 1's command, which leaves those of gates 2 and 3.
        EXPECT_EQ(acknowledge_sweep_to(bus_, first, kLastGate, kLongPatience).size(), 2U);
    }
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    // One line per round's request; the opening red sweep adds none.
    EXPECT_EQ(count_of(service.stdout_text(), "change traffic light status from: "), kills);
}

}  // namespace
}  // namespace faulttest
