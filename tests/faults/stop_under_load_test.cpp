// SIGTERM at a random moment from the start-up on, while requests pour in and
// the bus is busy.
#include <signal.h>

#include <thread>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

TEST_F(Faults, SigtermAtARandomMomentUnderLoadEndsWith15AndBothExitLogLines) {
    const std::size_t runs = rounds(5, 50);
    GateSim sim(work_, {"--baud=9600", "--noise-rate=20", "--seed=" + std::to_string(seed_)});
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    servicetest::RequestFlood flood(observer,
                                    {request("green"), request("yellow"), request("red")});
    std::uniform_int_distribution<int> moment_ms(0, 1500);
    std::string expected;
    for (std::size_t run = 1; run <= runs; ++run) {
        const int moment = moment_ms(random_);
        SCOPED_TRACE("run " + std::to_string(run) + ": SIGTERM " + std::to_string(moment) +
                     " ms after the first line");
        testsupport::ChildProcess& service =
            start(config(sim.path(), {{"response_timeout_ms", 50}}));
        // The first line comes once the signal handling is in place.
        ASSERT_TRUE(service.wait_for_stdout("mqtt client init done", kLongPatience));
        std::this_thread::sleep_for(milliseconds(moment));
        const testsupport::ExitResult result = stop_with(SIGTERM);
        EXPECT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 15);
        expected += "Program exited due to signal: 15\nProgram exited normally.\n";
        ASSERT_EQ(work_.read("exit_log.txt"), expected) << service.stderr_text();
    }
}

}  // namespace
}  // namespace faulttest
