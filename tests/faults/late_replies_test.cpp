// A slow half-duplex gate through the built service, gate-sim on a paced link
// and a private broker: gate 1 answers 520 ms after each command it hears,
// past the response time-out of 500 ms, and misses every frame that reaches
// it meanwhile. Its late answer to green must not pass for the answer to the
// red requested since. Each case judges the outcome by what gate-sim says
// each gate holds, against the report, gate 1's per-gate message and the
// status line that a supervisor reads.
#include <signal.h>

#include <thread>

#include "faults/fault_fixture.h"
#include "support/notify_socket.h"

namespace faulttest {
namespace {

constexpr int kRed = 3;
const char* const kGateTopic = "road/ctl-9/gates";

// The status line with `acknowledged` of the 3 gates, and `skipped` after.
std::string status_line(int acknowledged, const std::string& skipped = "") {
    return "STATUS=" + std::to_string(acknowledged) +
           "/3 gates acknowledged, bus open, broker connected" + skipped;
}

std::string gate_topic(int id) {
    return std::string(kGateTopic) + "/" + std::to_string(id);
}

class LateReplies : public Faults {
  protected:
    LateReplies() : notify_(work_.file("notify")) {}

    void SetUp() override {
        ASSERT_TRUE(observer_.subscribe(std::string(kGateTopic) + "/#"));
        ASSERT_TRUE(observer_.subscribe(kReportTopic));
    }

    // Starts the service with `extra` on top of a time-out of 500 ms, the
    // per-gate messages and the notification socket, on gate-sim whose gate
    // 1 then turns slow and half-duplex.
    void start_slow(GateSim& sim, nlohmann::json extra) {
        extra.update({{"response_timeout_ms", 500}, {"gate_status_topic", kGateTopic}});
        notify_.take();
        status_.clear();
        ASSERT_TRUE(start_on(sim, extra, {"NOTIFY_SOCKET=" + notify_.name()}));
        ASSERT_TRUE(status_is(status_line(3))) << status_;
        ASSERT_EQ(sim.tell("delay 1 520"), "ok delay 1 520");
        ASSERT_EQ(sim.tell("half-duplex 1 on"), "ok half-duplex 1 on");
    }

    // Green, then red `later`: red comes while gate 1 is busy with green.
    void green_then_red(milliseconds later) {
        const std::size_t taken = count_of(service_->stdout_text(), " to red\n");
        const auto green = std::chrono::steady_clock::now();
        ASSERT_TRUE(observer_.publish(kControlTopic, request("green")));
        // The moment of the second request is the case's, not a wait.
        std::this_thread::sleep_until(green + later);
        ASSERT_TRUE(observer_.publish(kControlTopic, request("red")));
        ASSERT_TRUE(wait_for_occurrences([this] { return service_->stdout_text(); }, " to red\n",
                                         taken + 1, kLongPatience));
    }

    // Gate `id`'s messages from the `from`th on, parsed; without the empty
    // ones that clear them at the end of a service.
    std::vector<nlohmann::json> messages_of(int id, std::size_t from) {
        std::vector<nlohmann::json> parsed;
        const auto received = observer_.received_on(gate_topic(id));
        for (std::size_t i = from; i < received.size(); ++i) {
            if (!received[i].payload.empty()) {
                parsed.push_back(nlohmann::json::parse(received[i].payload));
            }
        }
        return parsed;
    }
    std::size_t message_count(int id) { return observer_.received_on(gate_topic(id)).size(); }

    // Waits until one of gate `id`'s messages from the `from`th on has every
    // member of `wanted`; the last one seen.
    nlohmann::json wait_for_message(int id, std::size_t from, const nlohmann::json& wanted) {
        nlohmann::json last;
        wait_until(
            [&] {
                for (const nlohmann::json& message : messages_of(id, from)) {
                    last = message;
                    if (has_all(message, wanted)) {
                        return true;
                    }
                }
                return false;
            },
            kLongPatience);
        return last;
    }

    // Waits until the last status line that the service sent is `wanted`.
    bool status_is(const std::string& wanted) {
        return wait_until(
            [&] {
                for (const std::string& message : notify_.take()) {
                    if (message.rfind("STATUS=", 0) == 0) {
                        status_ = message;
                    }
                }
                return status_ == wanted;
            },
            kLongPatience);
    }

    bool stderr_shows(const std::string& line) {
        return service_->wait_for_stderr(line, kLongPatience);
    }

    static bool has_all(const nlohmann::json& message, const nlohmann::json& wanted) {
        for (const auto& member : wanted.items()) {
            if (!message.contains(member.key()) || message[member.key()] != member.value()) {
                return false;
            }
        }
        return true;
    }

    // Waits until the last report names `colour`.
    bool report_says(const std::string& colour) {
        const std::string status = R"("status":")" + colour + "\"";
        return wait_until(
            [&] {
                const auto reports = observer_.received_on(kReportTopic);
                return !reports.empty() && reports.back().payload.find(status) != std::string::npos;
            },
            kLongPatience);
    }

    testsupport::NotifySocket notify_;
    std::string status_;  // the last status line read from notify_
    mqtt_test::Observer observer_{broker_.port(), broker_.user(), broker_.password()};
};

// Red 100 ms after green comes before the time-out of green's exchange, and
// so does red 300 ms after; either way gate 1 misses red's first frame.
TEST_F(LateReplies, RedAfterGreenIsAcknowledgedOnlyOnceTheSlowGateHoldsIt) {
    for (const milliseconds later : {milliseconds(100), milliseconds(300)}) {
        SCOPED_TRACE(std::to_string(later.count()) + " ms");
        testsupport::TempDir dir;
        GateSim sim(dir, {"--baud=9600"});
        ASSERT_NO_FATAL_FAILURE(start_slow(sim, {}));
        const std::size_t before = message_count(1);
        ASSERT_NO_FATAL_FAILURE(green_then_red(later));

        const nlohmann::json acknowledged =
            wait_for_message(1, before, {{"commanded", "red"}, {"acknowledged", true}});
        ASSERT_TRUE(has_all(acknowledged, {{"commanded", "red"}, {"acknowledged", true}}))
            << acknowledged.dump();
        EXPECT_EQ(sim.state().at(1), kRed) << "gate 1 shown acknowledged before it held red";
        EXPECT_TRUE(gates_hold(sim, kRed, kLongPatience));
        EXPECT_TRUE(report_says("red"));
        EXPECT_TRUE(status_is(status_line(3))) << status_;
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
    }
}

// Without the address check a reply cannot be told from another gate's: gate
// 2, silent, must not pass for answering by gate 1's late reply, and gate 1,
// answering in its own address or in a fixed one, still gets red.
TEST_F(LateReplies, WithoutTheAddressCheckTheSlowGateGetsRedAndASilentOneIsSkipped) {
    for (const char* fixed : {"", "reply-address 1 9"}) {
        SCOPED_TRACE(*fixed ? fixed : "own address");
        testsupport::TempDir dir;
        GateSim sim(dir, {"--baud=9600"});
        ASSERT_NO_FATAL_FAILURE(start_slow(sim, {{"check_reply_address", false}}));
        if (*fixed) {
            ASSERT_EQ(sim.tell(fixed), std::string("ok ") + fixed);
        }
        ASSERT_EQ(sim.tell("silent 2 on"), "ok silent 2 on");
        const std::size_t before_1 = message_count(1);
        const std::size_t before_2 = message_count(2);
        ASSERT_NO_FATAL_FAILURE(green_then_red(milliseconds(100)));

        const nlohmann::json acknowledged =
            wait_for_message(1, before_1, {{"commanded", "red"}, {"acknowledged", true}});
        ASSERT_TRUE(has_all(acknowledged, {{"commanded", "red"}, {"acknowledged", true}}))
            << acknowledged.dump();
        EXPECT_EQ(sim.state().at(1), kRed) << "gate 1 shown acknowledged before it held red";
        EXPECT_TRUE(stderr_shows("no reply from gate 2, skipped")) << service_->stderr_text();
        const nlohmann::json skipped =
            wait_for_message(2, before_2, {{"commanded", "red"}, {"answering", false}});
        EXPECT_EQ(skipped["answering"], false) << skipped.dump();
        EXPECT_EQ(skipped["acknowledged"], false) << skipped.dump();
        EXPECT_GE(skipped.value("skips", 0), 1) << skipped.dump();
        // Gate 2 keeps the red it had before it fell silent.
        EXPECT_TRUE(gates_hold(sim, kRed, kLongPatience));
        EXPECT_TRUE(report_says("red"));
        EXPECT_TRUE(status_is(status_line(2, "; skipped: 2 (silent)"))) << status_;
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
    }
}

}  // namespace
}  // namespace faulttest
