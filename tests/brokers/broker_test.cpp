// The built service with gate-sim against brokers this project did not
// write: aedes and a RabbitMQ node. On each: a request obeyed on every gate,
// the report, the per-gate status read back with exact-topic subscriptions
// (RabbitMQ hands retained messages to those only) and cleared at an orderly
// end, the last will after SIGKILL, and a topic that the broker's
// permissions refuse, which ends in the line that names the permissions and
// in the failsafe colour. On RabbitMQ, which keeps retained messages on
// disk, the standing order through a restart of the node.
#include <signal.h>

#include <nlohmann/json.hpp>

#include "brokers/aedes_broker.h"
#include "brokers/broker_fixture.h"
#include "brokers/rabbitmq_node.h"

namespace brokertest {
namespace {

using mqtt_test::Observer;

const char* const kPermissionsLine =
    "broker closes the connection right after accepting it: check its permissions for ";

class OnEveryBroker : public BrokerCase, public testing::WithParamInterface<TestBroker& (*)()> {
  protected:
    void SetUp() override { ASSERT_NO_THROW(broker_ = &GetParam()()); }

    Observer& observer() {
        if (observer_ == nullptr) {
            observer_ =
                std::make_unique<Observer>(broker_->port(), kGateUser.name, kGateUser.password);
        }
        return *observer_;
    }
    // An observer of its own subscribed to the exact topic of each gate.
    std::unique_ptr<Observer> gates_reader() {
        auto reader =
            std::make_unique<Observer>(broker_->port(), kGateUser.name, kGateUser.password);
        for (int gate = 1; gate <= 3; ++gate) {
            EXPECT_TRUE(reader->subscribe(gate_topic(gate)));
        }
        return reader;
    }
    std::string gate_topic(int gate) const { return topic("gates/" + std::to_string(gate)); }

    TestBroker* broker_ = nullptr;
    std::unique_ptr<Observer> observer_;
};

// Waits until the last message on the topic of `gate` says that green was
// commanded and acknowledged there.
testing::AssertionResult gate_shows_green(Observer& reader, const std::string& topic, int gate) {
    std::string last = "(none)";
    const bool shown = servicetest::wait_until(
        [&] {
            const std::vector<mqtt_test::Received> on = reader.received_on(topic);
            if (on.empty()) {
                return false;
            }
            last = on.back().payload;
            const nlohmann::json status = nlohmann::json::parse(last, nullptr, false);
            return status.is_object() && status.value("id", 0) == gate &&
                   status.value("commanded", "") == "green" &&
                   status.value("acknowledged", false) && status.value("answering", false);
        },
        kPatience);
    if (shown) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << topic << ": last " << last;
}

TEST_P(OnEveryBroker, ARequestIsObeyedOnEveryGateReportedAndItsGatesClearedAtAnOrderlyEnd) {
    GateSim sim(work_);
    ASSERT_TRUE(observer().subscribe(topic("status")));
    ASSERT_TRUE(observer().subscribe(topic("availability")));
    start(config(*broker_, sim));
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(last_is(observer(), topic("availability"), "online"));

    ASSERT_TRUE(observer().publish(topic("control"), request("green")));
    EXPECT_TRUE(gates_hold(sim, kGreen));
    EXPECT_TRUE(servicetest::wait_until(
        [&] {
            const std::vector<mqtt_test::Received> reports =
                observer().received_on(topic("status"));
            if (reports.empty()) {
                return false;
            }
            const nlohmann::json report = nlohmann::json::parse(reports.back().payload);
            return report.dump() == reports.back().payload && report.size() == 4 &&
                   report["lightsource"] == 2 && report["relay_code"].is_number_unsigned() &&
                   report["self_id"] == id_ && report["status"] == "green";
        },
        kPatience));

    // Subscribed after the service published them: retained messages.
    std::unique_ptr<Observer> reader = gates_reader();
    for (int gate = 1; gate <= 3; ++gate) {
        ASSERT_TRUE(reader->wait_for(gate_topic(gate), 1, kPatience)) << gate;
        EXPECT_TRUE(reader->received_on(gate_topic(gate)).front().retain) << gate;
        EXPECT_TRUE(gate_shows_green(*reader, gate_topic(gate), gate));
    }

    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    for (int gate = 1; gate <= 3; ++gate) {
        EXPECT_TRUE(last_is(*reader, gate_topic(gate), "")) << gate;
    }
    EXPECT_TRUE(last_is(observer(), topic("availability"), "offline"));
    // Nothing is left retained for the gates; the availability is.
    std::unique_ptr<Observer> late = gates_reader();
    ASSERT_TRUE(late->subscribe(topic("availability")));
    EXPECT_TRUE(last_is(*late, topic("availability"), "offline"));
    for (int gate = 1; gate <= 3; ++gate) {
        EXPECT_FALSE(late->wait_for(gate_topic(gate), 1, milliseconds(1000))) << gate;
    }
}

TEST_P(OnEveryBroker, TheLastWillSaysOfflineWhenTheServiceIsKilled) {
    GateSim sim(work_);
    start(config(*broker_, sim));
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(observer().subscribe(topic("availability")));
    ASSERT_TRUE(last_is(observer(), topic("availability"), "online"));

    EXPECT_EQ(stop_with(SIGKILL).signal, SIGKILL);
    EXPECT_TRUE(last_is(observer(), topic("availability"), "offline"));
    Observer late(broker_->port(), kGateUser.name, kGateUser.password);
    ASSERT_TRUE(late.subscribe(topic("availability")));
    EXPECT_TRUE(last_is(late, topic("availability"), "offline"));
}

// The broker accepts the connection and closes it at the first publish on
// the per-gate status topics, which its permissions refuse.
TEST_P(OnEveryBroker, ARefusedTopicEndsInThePermissionsLineAndTheFailsafe) {
    GateSim sim(work_);
    start(config(*broker_, sim, {{"failsafe_colour", "yellow"}, {"failsafe_after_s", 3}},
                 kNarrowUser));
    ASSERT_TRUE(service_->wait_for_stderr(kPermissionsLine, kPatience))
        << service_->stdout_text() << service_->stderr_text();
    ASSERT_TRUE(
        service_->wait_for_stderr("broker lost for 3 s, commanding failsafe yellow", kPatience))
        << service_->stderr_text();
    EXPECT_TRUE(gates_hold(sim, kYellow));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    const std::string err = service_->stderr_text();
    EXPECT_EQ(servicetest::count_of(err, kPermissionsLine), 1U);
    const std::size_t at = err.find(kPermissionsLine);
    ASSERT_NE(at, std::string::npos);
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(topic("gates/1")), std::string::npos) << line;
    EXPECT_NE(line.find(" and that no other client uses the client id " + id_ + "-controller"),
              std::string::npos)
        << line;
}

TestBroker& aedes() {
    return shared_broker<AedesBroker>();
}
TestBroker& rabbitmq() {
    return shared_broker<RabbitMqNode>();
}
// Past 256 one-off orders the service subscribes again, and the broker sends
// its retained copy again, with the flag: the replaced green is known as
// such then and after a restart.
TEST_P(OnEveryBroker, ARetainedOrderIsSentAgainForTheRecordAfterManyOneOffOrders) {
    const std::string stale = "retained control request already taken, ignored";
    GateSim sim(work_);
    ASSERT_TRUE(observer().publish(topic("control"), request("green"), true));
    start(config(*broker_, sim));
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(gates_hold(sim, kGreen));
    for (int i = 0; i < 300; ++i) {
        nlohmann::json order = nlohmann::json::parse(request("red"));
        order["n"] = i;
        ASSERT_TRUE(observer().publish(topic("control"), order.dump()));
    }
    ASSERT_TRUE(service_->wait_for_stdout(stale, kPatience)) << service_->stdout_text();
    ASSERT_TRUE(gates_hold(sim, kRed));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    start(config(*broker_, sim));
    ASSERT_TRUE(service_->wait_for_stdout(stale, kPatience)) << service_->stdout_text();
    EXPECT_TRUE(gates_hold(sim, kRed));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

INSTANTIATE_TEST_SUITE_P(Aedes, OnEveryBroker, testing::Values(&aedes));
INSTANTIATE_TEST_SUITE_P(RabbitMq, OnEveryBroker, testing::Values(&rabbitmq));

class OnRabbitMq : public BrokerCase {
  protected:
    void SetUp() override { ASSERT_NO_THROW(node_ = &shared_broker<RabbitMqNode>()); }
    RabbitMqNode* node_ = nullptr;
};

// The retained order outlives the node's restart: the failsafe colour while
// the node is away, the standing order again once the service is back on it.
TEST_F(OnRabbitMq, TheStandingOrderComesBackAfterARestartOfTheNode) {
    GateSim sim(work_);
    {
        Observer publisher(node_->port(), kGateUser.name, kGateUser.password);
        ASSERT_TRUE(publisher.publish(topic("control"), request("green"), true));
    }
    start(config(*node_, sim, {{"failsafe_colour", "yellow"}, {"failsafe_after_s", 3}}));
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(gates_hold(sim, kGreen));

    node_->stop();
    ASSERT_TRUE(service_->wait_for_stderr("commanding failsafe yellow", kPatience))
        << service_->stderr_text();
    ASSERT_TRUE(gates_hold(sim, kYellow));
    ASSERT_NO_THROW(node_->start());
    ASSERT_TRUE(subscribed(2)) << node_->log();
    EXPECT_TRUE(gates_hold(sim, kGreen, kReconnectPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

}  // namespace
}  // namespace brokertest
