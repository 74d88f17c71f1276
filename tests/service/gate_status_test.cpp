// The per-gate status messages, retained on "<gate_status_topic>/<id>",
// through the built service, gate-sim and a real broker.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mqtt/mqtt_test_support.h"
#include "service_fixture.h"
#include "tools/utc_time.h"

namespace servicetest {
namespace {

// The service under test drives the simulated gates over the bus and reports each of them to the
// broker, where an Observer collects the messages. The cases change something, by a request on
// kControlTopic or by telling GateSim to misbehave, and then poll with gates_show until the latest
// message of each gate has the expected member. Only the latest message counts, so intermediate
// states may come and go. A request is published only after subscribed() has confirmed that the
// service listens, as it could otherwise be lost.
const char* const kGateTopic = "road/ctl-9/gates";

// The last message of gate `id` the observer has, parsed; null before any.
nlohmann::json last_of(mqtt_test::Observer& observer, int id) {
    const auto received = observer.received_on(std::string(kGateTopic) + "/" + std::to_string(id));
    // An empty payload, as sent to clear a gate, is not JSON and would make parse() throw, so this
    // is for gates that still have a status.
    return received.empty() ? nlohmann::json() : nlohmann::json::parse(received.back().payload);
}

// Waits until the last message of every gate 1 to 3 has `member` equal to
// `value` (and, for gate `except`, not).
bool gates_show(mqtt_test::Observer& observer, const char* member, const nlohmann::json& value,
                int except = 0) {
    return wait_until(
        [&] {
            for (int id = 1; id <= 3; ++id) {
                const nlohmann::json last = last_of(observer, id);
                if (last.is_null() || (last[member] == value) == (id == except)) {
                    return false;
                }
            }
            return true;
        },
        seconds(60));
}

class GateStatus : public Service {
  protected:
    nlohmann::json gate_config(const std::string& bus) const {
        // A short timeout without resends means that a silent gate is given up after a single
        // unanswered command, which keeps these cases quick.
        return config(
            bus,
            {{"gate_status_topic", kGateTopic}, {"response_timeout_ms", 300}, {"max_resends", 0}});
    }
};

TEST_F(GateStatus, EachGateIsPublishedRetainedAndFollowsRequests) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(std::string(kGateTopic) + "/#"));
    GateSim sim(work_);
    const std::string started = tools::utc_text(std::chrono::system_clock::now());
    start(gate_config(sim.path()));
    ASSERT_TRUE(gates_show(observer, "acknowledged", true)) << service_->stdout_text();
    nlohmann::json first = last_of(observer, 2);
    // The time of the gate's last status reply, in UTC: between the start
    // and now (the texts sort as the times do).
    ASSERT_TRUE(first["replied_at"].is_string()) << first;
    const std::string replied = first["replied_at"];
    EXPECT_EQ(replied.size(), started.size()) << replied;
    EXPECT_GE(replied, started);
    EXPECT_LE(replied, tools::utc_text(std::chrono::system_clock::now()));
    first.erase("replied_at");
    EXPECT_EQ(first, nlohmann::json::parse(R"({"acknowledged":true,"answering":true,
        "commanded":"red","crc_errors":0,"id":2,"refusals":0,"self_id":"ctl-9","skips":0,
        "status_code":4,"status_text":"closing","timeouts":0})"));
    const auto received = observer.received_on(std::string(kGateTopic) + "/2");
    EXPECT_EQ(received.back().qos, 1);

    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-9", "status": "green"})"));
    ASSERT_TRUE(gates_show(observer, "commanded", "green"));
    ASSERT_TRUE(gates_show(observer, "acknowledged", true));
    EXPECT_EQ(last_of(observer, 3)["status_text"], "opening");
    EXPECT_GT(last_of(observer, 2)["replied_at"].get<std::string>(), replied);

    // A dashboard that subscribes late sees every gate at once.
    mqtt_test::Observer late(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(late.subscribe(std::string(kGateTopic) + "/#"));
    ASSERT_TRUE(gates_show(late, "commanded", "green"));
    for (int id = 1; id <= 3; ++id) {
        EXPECT_TRUE(
            late.received_on(std::string(kGateTopic) + "/" + std::to_string(id)).front().retain);
    }
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(GateStatus, ASilentGateIsShownNotAnsweringUntilItAnswersAgain) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(std::string(kGateTopic) + "/#"));
    GateSim sim(work_);
    start(gate_config(sim.path()));
    ASSERT_TRUE(gates_show(observer, "acknowledged", true));
    // The reply repeats the order, so the simulator has taken it before the request goes out.
    ASSERT_EQ(sim.tell("silent 2 on"), "ok silent 2 on");
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-9", "status": "yellow"})"));
    // Gates 1 and 3 must be answering and gate 2 not.
    ASSERT_TRUE(gates_show(observer, "answering", true, 2));
    EXPECT_EQ(last_of(observer, 2)["acknowledged"], false);
    EXPECT_EQ(last_of(observer, 2)["skips"], 1);
    ASSERT_EQ(sim.tell("silent 2 off"), "ok silent 2 off");
    ASSERT_TRUE(gates_show(observer, "answering", true));
    ASSERT_TRUE(gates_show(observer, "acknowledged", true));
    EXPECT_TRUE(service_->wait_for_stderr("gate 2 answers again", kPatience));
    // Only a lower bound, since the number of further timeouts depends on how long the gate stayed
    // silent.
    EXPECT_GE(last_of(observer, 2)["timeouts"].get<int>(), 1);
    // Gate 2 ends in the same state as the others, although it was silent when yellow was
    // requested: the command reached it afterwards.
    EXPECT_EQ(sim.state(), (std::map<int, int>{{1, 2}, {2, 2}, {3, 2}}));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// Refusals and the skip change only counters of a refusing gate, which still
// answers: they are published all the same.
TEST_F(GateStatus, ARefusingGateShowsItsRefusalsAndItsSkip) {
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(std::string(kGateTopic) + "/#"));
    GateSim sim(work_);
    nlohmann::json settings = gate_config(sim.path());
    settings["max_refusals"] = 2;
    start(settings);
    ASSERT_TRUE(gates_show(observer, "acknowledged", true));
    ASSERT_EQ(sim.tell("refuse 3 on"), "ok refuse 3 on");
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-9", "status": "green"})"));
    ASSERT_TRUE(service_->wait_for_stderr("gate 3 refuses its command, skipped", kPatience));
    ASSERT_TRUE(wait_until(
        [&] {
            const nlohmann::json last = last_of(observer, 3);
            return last["skips"] == 1 && last["refusals"] >= 3;
        },
        seconds(60)))
        << last_of(observer, 3).dump();
    const nlohmann::json three = last_of(observer, 3);
    EXPECT_EQ(three["answering"], true);
    EXPECT_EQ(three["acknowledged"], false);
    EXPECT_EQ(three["commanded"], "green");
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// While the broker is away nothing goes out (and nothing is printed) for the
// gates; after the next connection every gate is sent again.
TEST_F(GateStatus, EveryGateIsSentAgainAfterAReconnection) {
    GateSim sim(work_);
    testsupport::ChildProcess& service = start(gate_config(sim.path()));
    {
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        ASSERT_TRUE(observer.subscribe(std::string(kGateTopic) + "/#"));
        ASSERT_TRUE(gates_show(observer, "acknowledged", true));
    }
    broker_.stop();  // no persistence: the broker forgets the retained states
    ASSERT_TRUE(service.wait_for_stdout("mqtt disconnected: ", kPatience));
    ASSERT_EQ(sim.tell("silent 3 on"), "ok silent 3 on");
    // Two reports while away, gate 3 silent meanwhile.
    const auto away_text = [&] {
        const std::string during = service.stdout_text();
        return during.substr(during.find("mqtt disconnected: "));
    };
    ASSERT_TRUE(wait_for_occurrences(away_text, "publish traffic light states: ", 2, kPatience))
        << service.stdout_text();
    // Each report while away gives one not-connected line; the gates none.
    const std::string away = away_text();
    EXPECT_LE(count_of(away, mqtt_test::kNotConnected),
              count_of(away, "publish traffic light states: "));
    broker_.start();
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.subscribe(std::string(kGateTopic) + "/#"));
    ASSERT_TRUE(gates_show(observer, "commanded", "red"));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// A gate's retained message outlives its controller otherwise, still
// claiming an answering, acknowledged gate.
TEST_F(GateStatus, AnOrderlyEndClearsEveryGateBeforeOffline) {
    const std::string availability = "road/ctl-9/availability";
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    // One observer holds both subscriptions, so received() gives the order in which gate and
    // availability messages arrived.
    ASSERT_TRUE(observer.subscribe(std::string(kGateTopic) + "/#"));
    ASSERT_TRUE(observer.subscribe(availability));
    GateSim sim(work_);
    nlohmann::json settings = gate_config(sim.path());
    settings["availability_topic"] = availability;
    start(settings);
    ASSERT_TRUE(gates_show(observer, "acknowledged", true)) << service_->stdout_text();
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto said = observer.received_on(availability);
            return !said.empty() && said.back().payload == "offline";
        },
        kPatience));
    std::vector<std::string> cleared;
    for (const mqtt_test::Received& m : observer.received()) {
        if (m.topic == availability && m.payload == "offline") {
            // Stopping here leaves out anything cleared after "offline", so a late clearing fails
            // the comparison below.
            break;
        }
        // An empty payload is how a retained message is removed in MQTT. rfind() at position 0
        // tests for the prefix, and the part after the last slash is the gate:
        // "road/ctl-9/gates/2" gives "2".
        if (m.topic.rfind(kGateTopic, 0) == 0 && m.payload.empty()) {
            cleared.push_back(m.topic.substr(m.topic.rfind('/') + 1));
        }
    }
    EXPECT_EQ(cleared, (std::vector<std::string>{"1", "2", "3"}));
    // Nothing of the gates is left on the broker.
    mqtt_test::Observer later(broker_.port(), broker_.user(), broker_.password());
    // The gates are subscribed before the availability topic, so a retained gate message would be
    // expected ahead of the availability message awaited below. That makes the empty list
    // meaningful without a fixed pause.
    ASSERT_TRUE(later.subscribe(std::string(kGateTopic) + "/#"));
    ASSERT_TRUE(later.subscribe(availability));
    ASSERT_TRUE(later.wait_for(availability, 1, kPatience));
    EXPECT_TRUE(later.received_on(std::string(kGateTopic) + "/1").empty());
}

}  // namespace
}  // namespace servicetest
