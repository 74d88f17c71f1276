// The controller with a real broker: its status reports, control requests
// that arrive through the broker, and its teardown while requests arrive.
#include <gtest/gtest.h>

#include <atomic>

#include "controller_fixture.h"
#include "mqtt/mqtt_test_support.h"
#include "mqtt_dataio/client.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

namespace controllertest {
namespace {

const char* const kReportTopic = "test/ctl-1/status";
const char* const kControlTopic = "test/ctl-1/control";

class ControllerWithBroker : public ControllerOnABus {
  protected:
    void SetUp() override {
        mqtt_dataio::client::ins().init("127.0.0.1", broker_.port(), broker_.user(),
                                        broker_.password());
        ASSERT_TRUE(out_.wait_for("on_connect: Connection Accepted."));
        ASSERT_TRUE(observer_.subscribe(kReportTopic));
    }

    // Waits until the broker has granted the controller's subscription of its
    // control topic, which the controller asks for when it is made: a request
    // published before is lost.
    testing::AssertionResult subscribed() {
        if (out_.wait_for(mqtt_test::kSubscribed, 1, kPatience)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "no subscription granted:\n" << out_.text();
    }

    // The controller, red at start, on the bus of gate-sim playing gates 1 to
    // 4, with short response time-outs and many resends; its loop running.
    testsupport::ChildProcess& start_on_gate_sim(const std::map<int, std::string>& gates) {
        sim_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{std::string(BARRIER_GATE_BIN_DIR) + "/gate-sim",
                                     "--link=" + sim_dir_.file("bus"), "--gates=1-4"},
            sim_dir_.path());
        if (!sim_->wait_for_stdout("ready on", kPatience)) {
            ADD_FAILURE() << "gate-sim did not start";
        }
        config_ = controller_config(sim_dir_.file("bus"),
                                    {{"response_timeout_ms", 200}, {"max_resends", 50}});
        controller_ = std::make_shared<BarrierGateControl>(config_, gates, "red");
        run_loop();
        return *sim_;
    }

    testsupport::MosquittoBroker broker_;
    mqtt_test::Observer observer_{broker_.port(), broker_.user(), broker_.password()};
    testsupport::TempDir sim_dir_;
    std::unique_ptr<testsupport::ChildProcess> sim_;
};

TEST_F(ControllerWithBroker, ReportsGoOutAboutEverySecondWithTheirExactText) {
    const auto started = testsupport::FdTap::Clock::now();
    start(gates({1}), "red");
    ASSERT_TRUE(observer_.wait_for(kReportTopic, 3, 2 * kPatience));
    for (const auto& report : observer_.received_on(kReportTopic)) {
        EXPECT_EQ(report.payload,
                  R"({"lightsource":2,"relay_code":0,"self_id":"ctl-1","status":"red"})");
        EXPECT_EQ(report.qos, 1);
        EXPECT_FALSE(report.retain);
    }
    const auto published = out_.times_of("publish traffic light states: ");
    ASSERT_GE(published.size(), 3U);
    EXPECT_GE(published[0] - started, milliseconds(1001));
    for (std::size_t i = 1; i < published.size(); ++i) {
        EXPECT_GT(published[i] - published[i - 1], milliseconds(950)) << i;
        // Room for a loaded machine, still far from a missed report's gap.
        EXPECT_LT(published[i] - published[i - 1], milliseconds(5000)) << i;
    }
    EXPECT_EQ(out_.count("--------------------------------------"), published.size());
}

// Both threads at work at once, as under ThreadSanitizer they must be: a
// stream of requests on the network thread while the main thread handles the
// replies of gate-sim and publishes its reports. The last request wins.
TEST_F(ControllerWithBroker, RequestsArrivingWhileRepliesAreHandledLeaveTheLastColour) {
    // A reply lost where a request cut in is made good by a resend.
    testsupport::ChildProcess& sim = start_on_gate_sim(gates({1, 2, 3, 4}));
    ASSERT_TRUE(subscribed());
    // 120 requests end with red: only the last one below makes it green.
    const char* const colours[] = {"green", "yellow", "red"};
    constexpr int kRequests = 120;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(observer_.publish(kControlTopic, std::string(R"({"id": "ctl-1", "status": ")") +
                                                         colours[i % 3] + R"("})"));
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(observer_.wait_for(kReportTopic, 2, kPatience));
    const std::size_t before_last = sim.stdout_text().size();
    ASSERT_TRUE(observer_.publish(kControlTopic, R"({"id": "ctl-1", "status": "green"})"));

    // A loaded machine can take long over the flood's lines; all of them come.
    ASSERT_TRUE(out_.wait_for("change traffic light status from: ", kRequests + 1, 3 * kPatience))
        << broker_.log();
    const auto green_sweep_logged = [&] {
        const std::string log = sim.stdout_text();
        std::size_t at = before_last;
        for (const char* frame : {"rx 01 06 05 05 00 01", "rx 02 06 05 05 00 01",
                                  "rx 03 06 05 05 00 01", "rx 04 06 05 05 00 01"}) {
            at = log.find(frame, at);
            if (at == std::string::npos) {
                return false;
            }
        }
        return true;
    };
    const auto deadline = testsupport::FdTap::Clock::now() + kPatience;
    while (!green_sweep_logged() && testsupport::FdTap::Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_TRUE(green_sweep_logged()) << sim.stdout_text().substr(before_last);
    const std::string green = R"("self_id":"ctl-1","status":"green"})";
    bool reported = false;
    for (std::size_t reports = 3; reports < 10 && !reported; ++reports) {
        ASSERT_TRUE(observer_.wait_for(kReportTopic, reports, kPatience));
        const auto received = observer_.received_on(kReportTopic);
        reported = received.back().payload.find(green) != std::string::npos;
    }
    EXPECT_TRUE(reported);
    expect_lines(err_, "drop control request", 0);
}

TEST_F(ControllerWithBroker, NoRequestReachesAControllerBeingDestroyed) {
    start(gates({1, 2}), "red");
    ASSERT_EQ(next_command(), command(1, 3));
    ASSERT_TRUE(subscribed());
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int i = 0; i < 2000 && flooding; ++i) {
            observer_.publish(
                kControlTopic,
                i % 2 ? R"({"id":"ctl-1","status":"green"})" : R"({"id":"ctl-1","status":"red"})",
                false, seconds(2));
        }
    });
    ASSERT_TRUE(out_.wait_for("recv control request: ", 20));
    stop_loop();
    controller_.reset();
    // Requests go on arriving for a while; none may be taken any more.
    std::this_thread::sleep_for(milliseconds(300));
    flooding = false;
    flood.join();
    ASSERT_TRUE(out_.wait_for(std::string("destroy mqtt_subcriber topic: ") + kControlTopic));
    const auto lines = out_.lines();
    bool destroyed = false;
    for (const std::string& line : lines) {
        destroyed =
            destroyed || line == std::string("destroy mqtt_subcriber topic: ") + kControlTopic;
        EXPECT_FALSE(destroyed && line.rfind("recv control request: ", 0) == 0) << line;
    }
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace controllertest
