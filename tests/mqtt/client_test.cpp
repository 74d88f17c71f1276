// Parts 3.1 and 3.2 over a real broker: round trips with exact bytes, dispatch
// by exact topic, duplicate subscribers, rejected subscriptions.
#include <memory>
#include <string>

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

// ASSERT_TRUE may stand only in a function that returns void, and it leaves only this helper when
// it fails. The calling case records the failure and still runs on, so its next checks may then
// fail for the same reason.
void connect(MosquittoBroker& broker, StdoutTap& tap) {
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(tap.wait_for(kAccepted, 1, kLong)) << tap.text();
}

// The observer has a connection of its own and subscribes before the client starts, so it sees
// what the client publishes from its first message on. Creating and destroying the publisher and
// the subscriber is checked through the printed lines.
TEST(MqttClient, RoundTripKeepsEveryByteAndTheEmptyPayload) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe("bg/out"));

    Inbox inbox;
    auto pub = std::make_shared<publisher<Payload>>("bg/out");
    EXPECT_EQ(tap.count("create publisher topic: bg/out"), 1u);

    // Before init: nothing is sent and nothing printed.
    pub->publish(bytes("before init"));
    // Made before init, when there is no connection to subscribe on. The topic has to be kept
    // until the broker accepts, and the wait for the granted line below shows that it was.
    auto sub = std::make_shared<subscriber<Payload>>("bg/in", inbox.handler());
    EXPECT_EQ(tap.count("create mqtt_subcriber topic: bg/in"), 1u);

    connect(broker, tap);
    EXPECT_EQ(tap.count("mqtt client init done, connecting to 127.0.0.1:" +
                        std::to_string(broker.port())),
              1u);
    // The subscription of bg/in is made at the accepted connection, once.
    ASSERT_TRUE(tap.wait_for("on_subscribe: 0 :granted qos = 1", 1, kLong)) << tap.text();

    // A second init does nothing and prints nothing, whatever it names.
    client::ins().init("no.such.host.invalid", 1, "x", "y");

    // The length is given because a string built from the literal alone would end at its first
    // zero byte. The count is 6 bytes of escapes, 10 of the JSON text and 3 at the end, so 19, the
    // last zero included.
    const std::string binary("\x00\x01\x7f\x80\xfe\xff{\"id\":\"g\"}\n\r\x00", 19);
    pub->publish(bytes(binary));
    pub->publish(Payload{});
    ASSERT_TRUE(observer.wait_for("bg/out", 2)) << tap.text();
    const auto got = observer.received_on("bg/out");
    // Exactly two messages, with the binary one first, also show that "before init" was not kept
    // and sent later. The size is asserted so that the indexing below stays in range.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, binary);
    EXPECT_EQ(got[0].qos, 1);
    EXPECT_FALSE(got[0].retain);
    EXPECT_EQ(got[1].payload, "");

    ASSERT_TRUE(observer.publish("bg/in", binary));
    ASSERT_TRUE(observer.publish("bg/in", ""));
    ASSERT_TRUE(inbox.wait_for(2)) << tap.text();
    EXPECT_EQ(inbox.payloads(), (std::vector<std::string>{binary, ""}));

    EXPECT_EQ(tap.count("Error"), 0u) << tap.text();
    EXPECT_EQ(tap.count("mqtt client init done"), 1u);
    EXPECT_EQ(tap.count("on_subscribe: "), 1u);

    pub.reset();
    EXPECT_EQ(tap.count("destroy publisher topic: bg/out"), 1u);
    sub.reset();
    EXPECT_EQ(tap.count("destroy mqtt_subcriber topic: bg/in"), 1u);
    // The password is never printed.
    EXPECT_EQ(tap.text().find(broker.password()), std::string::npos);
}

TEST(MqttClient, DispatchesByExactTopicOnly) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    Observer observer(broker.port(), broker.user(), broker.password());
    connect(broker, tap);

    // The broker matches bg/+ and bg/# with the bg/ messages, so those reach the client. Their
    // handlers must stay uncalled all the same, because the message's topic is not the text that
    // they were registered with.
    Inbox lower, upper, plus, hash, end;
    auto s1 = std::make_shared<subscriber<Payload>>("bg/case", lower.handler());
    auto s2 = std::make_shared<subscriber<Payload>>("bg/Case", upper.handler());
    auto s3 = std::make_shared<subscriber<Payload>>("bg/+", plus.handler());
    auto s4 = std::make_shared<subscriber<Payload>>("bg/#", hash.handler());
    auto s5 = std::make_shared<subscriber<Payload>>("bg/quiet", nullptr);  // empty handler
    auto s6 = std::make_shared<subscriber<Payload>>("end", end.handler());
    // Six grants for six subscribers. Publishing sooner could lose a message that the broker had
    // no subscription for yet.
    ASSERT_TRUE(tap.wait_for("on_subscribe: 0 :granted qos = 1", 6, kLong)) << tap.text();

    ASSERT_TRUE(observer.publish("bg/case", "to lower"));
    ASSERT_TRUE(observer.publish("bg/Case", "to upper"));
    ASSERT_TRUE(observer.publish("bg/other", "to nobody"));
    ASSERT_TRUE(observer.publish("bg/quiet", "ignored"));
    // Sent last on the same connection. Once it has been handled, what was sent before it has been
    // dealt with too, so the checks for empty inboxes need no timed wait.
    ASSERT_TRUE(observer.publish("end", "end"));
    ASSERT_TRUE(end.wait_for(1)) << tap.text();  // the broker keeps the order

    EXPECT_EQ(lower.payloads(), std::vector<std::string>{"to lower"});
    EXPECT_EQ(upper.payloads(), std::vector<std::string>{"to upper"});
    EXPECT_TRUE(plus.payloads().empty());
    EXPECT_TRUE(hash.payloads().empty());
    EXPECT_EQ(tap.count("Error"), 0u) << tap.text();
}

TEST(MqttClient, SecondSubscriberOfATopicIsRefusedAndItsRemovalTakesTheEntry) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    Observer observer(broker.port(), broker.user(), broker.password());
    connect(broker, tap);

    Inbox first, second, end;
    auto sentinel = std::make_shared<subscriber<Payload>>("end", end.handler());
    auto s1 = std::make_shared<subscriber<Payload>>("bg/dup", first.handler());
    // The second object exists although its topic was already taken. "one" must therefore go to
    // the first handler alone, and the destructor of this one still acts on the topic's entry.
    auto s2 = std::make_shared<subscriber<Payload>>("bg/dup", second.handler());
    EXPECT_EQ(tap.count("create mqtt_subcriber topic: bg/dup"), 1u);
    EXPECT_EQ(tap.count("create mqtt_subcriber failed, had exist same topic: bg/dup"), 1u);
    // The refused one still requested its subscription: three SUBACKs.
    ASSERT_TRUE(tap.wait_for("on_subscribe: 0 :granted qos = 1", 3, kLong)) << tap.text();

    ASSERT_TRUE(observer.publish("bg/dup", "one"));
    ASSERT_TRUE(observer.publish("end", "1"));
    ASSERT_TRUE(end.wait_for(1));
    EXPECT_EQ(first.payloads(), std::vector<std::string>{"one"});
    EXPECT_TRUE(second.payloads().empty());

    s2.reset();  // removes the entry of the topic, that is the first one's
    EXPECT_EQ(tap.count("destroy mqtt_subcriber topic: bg/dup"), 1u);
    ASSERT_TRUE(observer.publish("bg/dup", "two"));
    ASSERT_TRUE(observer.publish("end", "2"));
    ASSERT_TRUE(end.wait_for(2));
    EXPECT_EQ(first.payloads(), std::vector<std::string>{"one"});
    EXPECT_TRUE(second.payloads().empty());

    // The entry went with s2, so this destructor finds nothing to remove and prints the failure
    // line instead of the usual one.
    s1.reset();
    EXPECT_EQ(tap.count("destroy mqtt_subcriber failed, not exist same topic: bg/dup"), 1u);
    EXPECT_EQ(tap.count("on_subscribe: "), 3u) << tap.text();
}

TEST(MqttClient, RefusedSubscriptionPrintsTheLineAndKeepsTheEntry) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    connect(broker, tap);

    // A topic filter that the library refuses ("#" not last).
    Inbox inbox;
    auto bad = std::make_shared<subscriber<Payload>>("bg/#/x", inbox.handler());
    // Counted without a wait, here and for the error line, so both must be printed before the
    // constructor returns.
    EXPECT_EQ(tap.count("create mqtt_subcriber topic: bg/#/x"), 1u) << tap.text();
    EXPECT_EQ(tap.count("Error subscribing: " + error_text(3 /* MOSQ_ERR_INVAL */)), 1u)
        << tap.text();
    bad.reset();  // the entry had stayed
    EXPECT_EQ(tap.count("destroy mqtt_subcriber topic: bg/#/x"), 1u) << tap.text();
}

}  // namespace
