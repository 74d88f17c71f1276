// Faults on the gate bus: noise, corrupted and split replies while requests
// come in.
#include <signal.h>

#include <iostream>
#include <thread>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

// Settled: gate-sim has received no command for `quiet`, far longer than a
// response time-out, so nothing is in flight any more.
bool bus_settled(GateSim& sim, milliseconds quiet) {
    const auto received = [&] { return count_of(sim.process().stdout_text(), "\nrx "); };
    const auto deadline = std::chrono::steady_clock::now() + kLongPatience;
    for (std::size_t before = received();;) {
        std::this_thread::sleep_for(quiet);
        const std::size_t after = received();
        if (after == before) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        before = after;
    }
}

TEST_F(Faults, AfterRequestsThroughBusNoiseEveryGateShowsTheLastColour) {
    const std::size_t requests = rounds(20, 400);
    // About one reply in two is lost to noise or corruption: 31 failures in a
    // row, the skip, come about once in 2e9 commands.
    GateSim sim(work_, {"--baud=9600", "--noise-rate=10", "--corrupt=0.2", "--split-ms=8",
                        "--seed=" + std::to_string(seed_)});
    start(config(sim.path(), {{"response_timeout_ms", 150}, {"max_resends", 30}}));
    ASSERT_TRUE(subscribed());
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    std::uniform_int_distribution<int> pause_ms(0, 300);
    std::string colour = "red";
    for (std::size_t i = 0; i < requests; ++i) {
        colour = other_colour(colour);
        ASSERT_TRUE(observer.publish(servicetest::kControlTopic, request(colour)));
        std::this_thread::sleep_for(milliseconds(pause_ms(random_)));
    }
    ASSERT_TRUE(servicetest::wait_for_occurrences([&] { return service_->stdout_text(); },
                                                  "change traffic light status from: ", requests,
                                                  kLongPatience));
    // The last colour may still be on its way through resends.
    EXPECT_TRUE(wait_until(
        [&] { return gates_show(sim.process().stdout_text(), value_of(colour)); }, kLongPatience));
    ASSERT_TRUE(bus_settled(sim, seconds(2)));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    const std::string bus = sim.process().stdout_text();
    EXPECT_TRUE(gates_show(bus, value_of(colour))) << "last colour " << colour;
    const std::string err = service_->stderr_text();
    EXPECT_EQ(err.find("no reply from gate"), std::string::npos) << err;
    std::cout << "replies " << count_of(bus, "\ntx ") << ", corrupted "
              << count_of(bus, " corrupted\n") << ", noise writes " << count_of(bus, "\nnoise ")
              << ", checksum failures " << count_of(err, "crc error") << ", short reads "
              << count_of(err, "short reply dropped") << std::endl;
    // Noise came, and the service saw replies fail (corrupted ones among them,
    // at the rate set, too few in a quick run to be sure of one).
    EXPECT_NE(bus.find("\nnoise "), std::string::npos);
    EXPECT_NE(err.find("check gate status failed, crc error: "), std::string::npos);
}

}  // namespace
}  // namespace faulttest
