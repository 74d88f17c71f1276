// A restart that leaves the gates alone: with resume_colour the colour last
// commanded, kept in state.json, is what a start commands (no red in
// between), after an orderly stop and after a kill once the file holds it;
// without it a start commands the initial colour first, as always. Each case
// ends on gate-sim's state.
#include <signal.h>

#include <cstdio>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

constexpr int kGreen = 1;
constexpr int kRed = 3;  // the initial colour

TEST_F(Faults, ARestartCommandsTheKeptColourWithResumeColourAndTheInitialOneWithout) {
    const struct {
        const char* name;
        bool resume;
        int signal;
        int status;
    } cases[] = {
        {"resumed after SIGTERM", true, SIGTERM, 15},
        {"resumed after SIGKILL", true, SIGKILL, -1},
        {"the initial colour without resume_colour", false, SIGTERM, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(work_.file("state.json").c_str());  // each case from a first start
        GateSim sim(work_);
        const nlohmann::json settings = {{"resume_colour", c.resume}};
        ASSERT_TRUE(start_on(sim, settings));
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        ASSERT_TRUE(observer.publish(kControlTopic, request("green")));
        ASSERT_TRUE(gates_hold(sim, kGreen, kLongPatience));
        if (c.resume) {
            // The colour is on the disk before the kill.
            ASSERT_TRUE(wait_until(
                [&] {
                    return work_.read("state.json").find(R"("colour":"green")") !=
                           std::string::npos;
                },
                kLongPatience));
        }
        const auto end = stop_with(c.signal);
        if (c.status >= 0) {
            EXPECT_EQ(end.status, c.status);
        }
        const std::size_t reds = commands_with(sim.process().stdout_text(), kRed);
        const std::size_t greens = commands_with(sim.process().stdout_text(), kGreen);

        start(config(sim.path(), settings));
        ASSERT_TRUE(subscribed()) << service_->stdout_text();
        if (c.resume) {
            // The new start's sweep, green on every gate.
            ASSERT_TRUE(wait_until(
                [&] { return commands_with(sim.process().stdout_text(), kGreen) >= greens + 3; },
                kLongPatience));
            EXPECT_TRUE(gates_hold(sim, kGreen, kLongPatience));
            EXPECT_EQ(commands_with(sim.process().stdout_text(), kRed), reds);
        } else {
            ASSERT_TRUE(gates_hold(sim, kRed, kLongPatience));
            EXPECT_GT(commands_with(sim.process().stdout_text(), kRed), reds);
        }
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
    }
}

}  // namespace
}  // namespace faulttest
