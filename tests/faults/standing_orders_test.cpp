// Standing orders and stale ones, through the built service with gate-sim and
// a private broker that keeps retained messages across its restarts: a
// retained request that is the last order brings the gates back to it after
// every reconnection, restart and failsafe; one that a later order replaced
// never comes back. And a request repeated faster than a sweep takes still
// reaches the last gate of a long bus. Each case ends on gate-sim's state.
#include <signal.h>

#include <atomic>
#include <thread>

#include "faults/fault_fixture.h"

namespace faulttest {
namespace {

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;  // the initial colour
constexpr milliseconds kRuleBound{30000};
const char* const kStale = "retained control request already taken, ignored";
const char* const kClientId = "ctl-9-controller";

testsupport::MosquittoBroker::Options persistent_broker() {
    testsupport::MosquittoBroker::Options options;
    options.persistence = true;
    return options;
}

class StandingOrders : public Faults {
  protected:
    StandingOrders() : Faults(persistent_broker()) {}

    nlohmann::json settings(const nlohmann::json& extra = nlohmann::json::object()) const {
        nlohmann::json s = {{"mqtt_client_id", kClientId}, {"response_timeout_ms", 500}};
        s.update(extra);
        return s;
    }
    // A start on `sim` that waits for the subscription only: a retained
    // order may follow the initial colour at once.
    void start_subscribed(GateSim& sim, const nlohmann::json& extra = nlohmann::json::object()) {
        start(config(sim.path(), settings(extra)));
        ASSERT_TRUE(subscribed()) << service_->stdout_text();
    }
    void publish(const std::string& colour, bool retained) {
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        ASSERT_TRUE(observer.publish(kControlTopic, request(colour), retained));
    }
    bool stdout_shows(const std::string& text, std::size_t count) {
        return wait_for_occurrences([this] { return service_->stdout_text(); }, text, count,
                                    kRuleBound);
    }
    std::size_t on_stdout(const std::string& text) {
        return count_of(service_->stdout_text(), text);
    }
    // Another client takes the service's client id: the broker drops the
    // service, which connects again and subscribes anew.
    void take_client_id_away() {
        const std::size_t subscriptions = on_stdout(mqtt_test::kSubscribed);
        testsupport::ChildProcess other(
            {testsupport::find_program("mosquitto_pub"), "-h", "127.0.0.1", "-p",
             std::to_string(broker_.port()), "-u", broker_.user(), "-P", broker_.password(), "-i",
             kClientId, "-q", "1", "-t", "road/other", "-m", "x"},
            work_.path());
        EXPECT_EQ(other.wait_exit(kRuleBound).status, 0);
        ASSERT_TRUE(subscribed(subscriptions + 1));
    }
    void restart_broker() {
        const std::size_t subscriptions = on_stdout(mqtt_test::kSubscribed);
        broker_.stop();
        broker_.start();
        ASSERT_TRUE(subscribed(subscriptions + 1));
    }
};

TEST_F(StandingOrders, AReplacedRetainedOrderStaysReplacedAfterAReconnectionAndARestart) {
    GateSim sim(work_, {"--baud=9600"});
    ASSERT_TRUE(start_on(sim, settings()));
    ASSERT_NO_FATAL_FAILURE(publish("green", true));
    ASSERT_TRUE(gates_hold(sim, kGreen, kRuleBound));
    ASSERT_NO_FATAL_FAILURE(publish("red", false));
    ASSERT_TRUE(stdout_shows("change traffic light status from: green to red", 1));
    ASSERT_TRUE(gates_hold(sim, kRed, kRuleBound));

    // The broker sends the retained green with the new subscription.
    ASSERT_NO_FATAL_FAILURE(take_client_id_away());
    ASSERT_TRUE(stdout_shows(kStale, 1));
    EXPECT_TRUE(gates_hold(sim, kRed, kRuleBound));
    EXPECT_EQ(on_stdout("to green"), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    ASSERT_NO_FATAL_FAILURE(start_subscribed(sim));
    ASSERT_TRUE(stdout_shows(kStale, 1));
    EXPECT_TRUE(gates_hold(sim, kRed, kRuleBound));
    EXPECT_EQ(on_stdout("recv control request: "), 0U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(StandingOrders, TheLastOrderRetainedComesBackAfterARestartABrokerRestartAndAFailsafe) {
    GateSim sim(work_, {"--baud=9600"});
    ASSERT_NO_FATAL_FAILURE(publish("green", true));
    const nlohmann::json failsafe = {{"failsafe_colour", "yellow"}, {"failsafe_after_s", 3}};
    ASSERT_NO_FATAL_FAILURE(start_subscribed(sim, failsafe));
    ASSERT_TRUE(stdout_shows("change traffic light status from: red to green", 1));
    ASSERT_TRUE(gates_hold(sim, kGreen, kRuleBound));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    // The initial colour first, then the standing order again.
    ASSERT_NO_FATAL_FAILURE(start_subscribed(sim, failsafe));
    ASSERT_TRUE(stdout_shows("change traffic light status from: red to green", 1));
    EXPECT_TRUE(gates_hold(sim, kGreen, kRuleBound));
    EXPECT_EQ(on_stdout(kStale), 0U);

    // Within the outage of the start-up (which 10 s of presence end), or in a
    // new one after 3 s.
    broker_.stop();
    ASSERT_TRUE(service_->wait_for_stderr("commanding failsafe yellow", kRuleBound));
    ASSERT_TRUE(gates_hold(sim, kYellow, kRuleBound));
    const std::size_t subscriptions = on_stdout(mqtt_test::kSubscribed);
    broker_.start();
    ASSERT_TRUE(subscribed(subscriptions + 1));
    ASSERT_TRUE(stdout_shows("change traffic light status from: yellow to green", 1));
    EXPECT_TRUE(gates_hold(sim, kGreen, kRuleBound));

    ASSERT_NO_FATAL_FAILURE(restart_broker());
    ASSERT_TRUE(stdout_shows("change traffic light status from: green to green", 1));
    EXPECT_TRUE(gates_hold(sim, kGreen, kRuleBound));
    EXPECT_EQ(on_stdout(kStale), 0U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// A publisher that makes every order unique (as barrier-gate(8) advises) sends
// 1,024 one-off orders after a retained one: the record of requests, bounded,
// still knows the retained one as replaced after an orderly restart, and says
// so at warning priority.
TEST_F(StandingOrders, AReplacedRetainedOrderStaysReplacedAfterAThousandOrders) {
    GateSim sim(work_, {"--baud=9600"});
    ASSERT_TRUE(start_on(sim, settings()));
    ASSERT_NO_FATAL_FAILURE(publish("green", true));
    ASSERT_TRUE(gates_hold(sim, kGreen, kRuleBound));
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    constexpr int kOrders = 1024;
    for (int i = 0; i < kOrders; ++i) {
        // A few on their way at a time, so that the broker's queue for the
        // service never fills, however slow the machine.
        if (i % 32 == 0) {
            ASSERT_TRUE(stdout_shows("recv control request: ", static_cast<std::size_t>(i + 1)));
        }
        const nlohmann::json order = {{"id", "ctl-9"}, {"status", "red"}, {"n", i}};
        ASSERT_TRUE(observer.publish(kControlTopic, order.dump()));
    }
    ASSERT_TRUE(stdout_shows("recv control request: ", kOrders + 1));
    ASSERT_TRUE(gates_hold(sim, kRed, kRuleBound));
    // Subscribed again past 256 orders, the service had the green sent again.
    EXPECT_GE(on_stdout(kStale), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    start(config(sim.path(), settings()), {}, {}, testsupport::ChildJournal::kStdout);
    ASSERT_TRUE(subscribed()) << service_->stdout_text();
    ASSERT_TRUE(stdout_shows(std::string("<4>") + kStale, 1)) << service_->stdout_text();
    EXPECT_TRUE(gates_hold(sim, kRed, kRuleBound));
    EXPECT_EQ(on_stdout("recv control request: "), 0U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(StandingOrders, TheRequestOfAnEarlierStateFileStaysTaken) {
    GateSim sim(work_, {"--baud=9600"});
    const std::string green = request("green");
    std::string hex;
    for (const char character : green) {
        const auto byte = static_cast<unsigned char>(character);
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    work_.write("state.json", R"({"retained_control_request":")" + hex + "\"}");
    ASSERT_NO_FATAL_FAILURE(publish("green", true));
    ASSERT_NO_FATAL_FAILURE(start_subscribed(sim));
    ASSERT_TRUE(stdout_shows(kStale, 1));
    EXPECT_TRUE(gates_hold(sim, kRed, kRuleBound));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// 32 gates at 9600 bit/s: a sweep takes about 0.77 s, and the same green
// comes every 0.3 s.
TEST_F(StandingOrders, ARepeatedOrderStillReachesTheLastGateOfALongBus) {
    GateSim sim(work_, {"--baud=9600", "--gates=1-32"});
    nlohmann::json gates = nlohmann::json::array();
    std::map<int, int> all_green;
    for (int id = 1; id <= 32; ++id) {
        gates.push_back({{"id", id}});
        all_green[id] = kGreen;
    }
    nlohmann::json cfg = config(sim.path(), settings());
    cfg["barrier_num_map"] = gates;
    start(cfg);
    ASSERT_TRUE(subscribed());
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    // The repeats go on until the last gate is green: a repeat that started
    // the sweep anew would keep it from ever getting there, however long
    // a loaded machine takes over a sweep.
    std::atomic<bool> repeating{true};
    std::thread repeater([&] {
        while (repeating) {
            observer.publish(kControlTopic, request("green"));
            std::this_thread::sleep_for(milliseconds(300));
        }
    });
    const bool reached = wait_until([&] { return sim.state() == all_green; }, kLongPatience);
    repeating = false;
    repeater.join();
    EXPECT_TRUE(reached) << sim.process().stdout_text().substr(0, 2000);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

}  // namespace
}  // namespace faulttest
