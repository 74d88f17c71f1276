// Connection upkeep: the first connection retried, subscriptions made
// again after a reconnection, no publishing (and no backlog) while
// disconnected, and the growing reconnect delay.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mqtt/mqtt_test_support.h"
#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "support/mosquitto_broker.h"

namespace {

using mqtt_dataio::client;
using mqtt_dataio::Payload;
using mqtt_dataio::publisher;
using mqtt_dataio::subscriber;
using namespace mqtt_test;
using testsupport::MosquittoBroker;

// Each case drives the shared client::ins() against a Mosquitto broker it controls, and judges the
// result by the lines the client prints, collected in a StdoutTap, and by what an Observer or
// Inbox receives. The tap is created before init(), since its counts cover the whole run: a second
// connection is awaited as the second kAccepted line, not as a new first one. Since that client is
// one object for the process, every case starts with MQTT_CASE_IN_OWN_PROCESS. Subscribers may be
// made before or after init(); publishers are used once the connection state under test has been
// reached.
double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

TEST(MqttReconnect, WrongPasswordIsRefusedAtEachAttemptWithAGrowingDelay) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    const std::string refused = "on_connect: " + connack_text(5);
    EXPECT_EQ(refused, "on_connect: Connection Refused: not authorised.");

    client::ins().init("127.0.0.1", broker.port(), broker.user(), "wrong password");
    EXPECT_EQ(tap.count("Error: "), 0u);  // the TCP connection itself is made
    EXPECT_EQ(tap.count("mqtt client init done, connecting to 127.0.0.1:"), 1u);
    ASSERT_TRUE(tap.wait_for(refused, 3, kLong)) << tap.text();

    const auto times = tap.times_of(refused);
    const double first_gap = seconds_between(times[0], times[1]);
    const double second_gap = seconds_between(times[1], times[2]);
    // 1 s, then 2 s, each drawn between half of it and all of it. A loaded
    // machine only lengthens a gap (by an attempt's connection and refusal),
    // so the lower bounds are close and the upper ones leave that room.
    EXPECT_GT(first_gap, 0.4);
    EXPECT_LT(first_gap, 1.0 + 3.0);
    EXPECT_GT(second_gap, 0.9);
    EXPECT_LT(second_gap, 2.0 + 3.0);

    publisher<Payload> pub("bg/out");
    pub.publish(bytes("x"));
    EXPECT_EQ(tap.count(kNotConnected), 1u) << tap.text();
    EXPECT_EQ(tap.count(kAccepted), 0u);
    EXPECT_EQ(tap.text().find("wrong password"), std::string::npos);
}

TEST(MqttReconnect, BrokerStartedAfterInitIsReachedAndMessagesFlowBothWays) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker::Options options;
    options.start = false;
    MosquittoBroker broker(options);
    StdoutTap tap;

    Inbox early, late;
    auto sub_early = std::make_shared<subscriber<Payload>>("bg/early", early.handler());
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    // The first attempt is made on the network thread.
    EXPECT_TRUE(tap.wait_for("Error: Connection refused", 1, kLong)) << tap.text();
    EXPECT_EQ(tap.count("Error: Connection refused"), 1u) << tap.text();
    EXPECT_EQ(tap.count("mqtt client init done, connecting to 127.0.0.1:" +
                        std::to_string(broker.port())),
              1u)
        << tap.text();
    // Made while disconnected: no subscription is requested now.
    auto sub_late = std::make_shared<subscriber<Payload>>("bg/late", late.handler());
    EXPECT_EQ(tap.count("Error subscribing"), 0u) << tap.text();
    publisher<Payload> pub("bg/out");
    pub.publish(bytes("while down"));
    EXPECT_EQ(tap.count(kNotConnected), 1u) << tap.text();

    std::this_thread::sleep_for(milliseconds(300));
    broker.start();
    // Through the back-off periods that pass while the broker starts.
    ASSERT_TRUE(tap.wait_for(kAccepted, 1, kLong)) << tap.text();
    // Both topics subscribed at the connection, each once.
    ASSERT_TRUE(tap.wait_for(kSubscribed, 2, kLong)) << tap.text();

    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe("bg/out"));
    pub.publish(bytes("after start"));
    ASSERT_TRUE(observer.wait_for("bg/out")) << tap.text();
    EXPECT_EQ(observer.received_on("bg/out")[0].payload, "after start");
    ASSERT_TRUE(observer.publish("bg/early", "e"));
    ASSERT_TRUE(observer.publish("bg/late", "l"));
    ASSERT_TRUE(early.wait_for(1)) << tap.text();
    ASSERT_TRUE(late.wait_for(1)) << tap.text();
    EXPECT_EQ(early.payloads(), std::vector<std::string>{"e"});
    EXPECT_EQ(late.payloads(), std::vector<std::string>{"l"});
    EXPECT_EQ(tap.count("on_subscribe: "), 2u) << tap.text();
    EXPECT_EQ(tap.count(kNotConnected), 1u) << tap.text();
}

TEST(MqttReconnect, AfterABrokerRestartTheSubscriptionsWorkAgain) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    Inbox inbox;
    auto sub = std::make_shared<subscriber<Payload>>("bg/ctl", inbox.handler());
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(tap.wait_for(kSubscribed, 1, kLong)) << tap.text();
    {
        Observer observer(broker.port(), broker.user(), broker.password());
        ASSERT_TRUE(observer.publish("bg/ctl", "before"));
        ASSERT_TRUE(inbox.wait_for(1)) << tap.text();
    }

    broker.stop();
    broker.start();
    ASSERT_TRUE(tap.wait_for(kAccepted, 2, kLong)) << tap.text();
    ASSERT_TRUE(tap.wait_for(kSubscribed, 2, kLong)) << tap.text();

    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe("bg/out"));
    ASSERT_TRUE(observer.publish("bg/ctl", "after"));
    ASSERT_TRUE(inbox.wait_for(2)) << tap.text();
    EXPECT_EQ(inbox.payloads(), (std::vector<std::string>{"before", "after"}));
    publisher<Payload> pub("bg/out");
    pub.publish(bytes("report"));
    ASSERT_TRUE(observer.wait_for("bg/out")) << tap.text();
    EXPECT_EQ(tap.count("on_subscribe: "), 2u) << tap.text();
}

TEST(MqttReconnect, PublishingWhileTheBrokerIsDownPrintsTheLineAndLeavesNoBacklog) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(tap.wait_for(kAccepted, 1, kLong)) << tap.text();
    publisher<Payload> pub("bg/out");

    broker.kill();  // a crash: the kernel closes its sockets
    // The loss shows at once.
    const auto deadline = Clock::now() + seconds(30);
    while (client::ins().connected() && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_FALSE(client::ins().connected());
    for (int i = 0; i < 3; ++i) {
        pub.publish(bytes("stale " + std::to_string(i)));
    }
    EXPECT_EQ(tap.count(kNotConnected), 3u) << tap.text();

    // The observer must be subscribed before the client is back. The retries
    // come 1 s, 2 s and 4 s apart at most; after the third, the next one is
    // 4 s to 8 s away: time enough to start the broker and the observer, also
    // on a loaded machine.
    {
        ClosingListener retries(broker.port());
        ASSERT_TRUE(retries.wait_for(3, kLong)) << tap.text();
    }
    broker.start();
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe("bg/out"));
    const std::size_t accepted_before = tap.count(kAccepted);
    ASSERT_EQ(accepted_before, 1u) << "the client came back before the observer was ready";

    ASSERT_TRUE(tap.wait_for(kAccepted, 2, kLong)) << tap.text();
    pub.publish(bytes("fresh"));
    ASSERT_TRUE(observer.wait_for("bg/out")) << tap.text();
    std::this_thread::sleep_for(milliseconds(300));
    const auto got = observer.received_on("bg/out");
    ASSERT_EQ(got.size(), 1u) << tap.text();
    EXPECT_EQ(got[0].payload, "fresh");
    EXPECT_EQ(tap.count(kNotConnected), 3u) << tap.text();
}

}  // namespace
