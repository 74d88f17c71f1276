// The teardown: bounded and safe while the network thread reconnects or runs
// a handler, from a handler itself, and through an explicit shutdown().
#include <signal.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mqtt/mqtt_test_support.h"
#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"

namespace {

using mqtt_dataio::client;
using mqtt_dataio::Payload;
using mqtt_dataio::publisher;
using mqtt_dataio::subscriber;
using namespace mqtt_test;
using testsupport::ChildProcess;
using testsupport::MosquittoBroker;

// Apart from the last case, the client runs in a separate program, MQTT_PEER_BIN, whose mode
// argument selects how it ends; the test watches its output, exit status and time to exit. An
// Observer on the same broker sees what the peer says on kAvail, which start_peer also passes to
// the peer, so both sides use one topic. The last case calls shutdown() in the test process
// itself, where the tap and the subscriber can be inspected afterwards.
const std::string kAvail = "bg/availability";

// Mode, host and port go on the command line, and the credentials and topics through the
// environment. Only the broker's settings are read here, so it need not be running. The caller
// owns the process and has to keep the pointer until wait_exit() has returned.
std::unique_ptr<ChildProcess> start_peer(const MosquittoBroker& broker, const std::string& mode) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{MQTT_PEER_BIN, mode, "127.0.0.1", std::to_string(broker.port())},
        broker.dir(),
        std::vector<std::string>{"MQTT_PEER_USER=" + broker.user(),
                                 "MQTT_PEER_PWD=" + broker.password(), "MQTT_PEER_AVAIL=" + kAvail,
                                 "MQTT_PEER_TOPIC=bg/ctl"});
}

TEST(MqttShutdown, ShutdownWhileReconnectingIsQuick) {
    MosquittoBroker::Options options;
    options.start = false;  // nobody listens: the client keeps retrying
    MosquittoBroker broker(options);
    auto peer = start_peer(broker, "reconnecting");
    ASSERT_TRUE(peer->wait_for_stdout("Error: Connection refused", kLong)) << peer->stdout_text();
    {
        // Four retries, 1 s, 2 s, 4 s and 8 s apart at most: the next one is
        // 8 s to 16 s away, far more than the end may take on a loaded
        // machine.
        ClosingListener retries(broker.port());
        ASSERT_TRUE(retries.wait_for(4)) << peer->stdout_text();
    }
    peer->send_signal(SIGTERM);
    ASSERT_TRUE(peer->wait_for_stdout("peer: exiting", kLong)) << peer->stdout_text();
    const auto asked = Clock::now();
    const auto end = peer->wait_exit(kLong);
    EXPECT_TRUE(end.exited && end.status == 0) << peer->stdout_text() << peer->stderr_text();
    EXPECT_LT(Clock::now() - asked, seconds(5));
    EXPECT_NE(peer->stdout_text().find("Error: Connection refused"), std::string::npos);
    // Each reason once as it changes: refused, then closed by the listener.
    EXPECT_EQ(peer->stderr_text().find(kConnectionFailed + "Connection refused\n" +
                                       kConnectionFailed + "The connection was lost.\n"),
              0U)
        << peer->stderr_text();
    EXPECT_EQ(other_lines(peer->stderr_text(), kConnectionFailed), "");
}

TEST(MqttShutdown, ShutdownWhileAHandlerRunsWaitsForItAndStillSaysOffline) {
    MosquittoBroker broker;
    auto peer = start_peer(broker, "mid-dispatch");
    ASSERT_TRUE(peer->wait_for_stdout("on_subscribe: 0 :granted qos = 1", kLong))
        << peer->stdout_text();
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe(kAvail));
    ASSERT_TRUE(observer.wait_for(kAvail, 1));  // "online"
    ASSERT_TRUE(observer.publish("bg/ctl", "go"));

    ASSERT_TRUE(peer->wait_for_stdout("peer: exiting", kLong)) << peer->stdout_text();
    const auto asked = Clock::now();
    const auto end = peer->wait_exit(kLong);
    EXPECT_TRUE(end.exited && end.status == 0) << peer->stdout_text() << peer->stderr_text();
    // The handler's 400 ms and the end, with room for a loaded machine; far
    // below the keep-alive (60 s) that a teardown waiting on the broker would
    // take.
    EXPECT_LT(Clock::now() - asked, seconds(8));
    EXPECT_NE(peer->stdout_text().find("peer: handler done"), std::string::npos)
        << peer->stdout_text();
    ASSERT_TRUE(observer.wait_for(kAvail, 2, kLong)) << peer->stdout_text();
    EXPECT_EQ(observer.received_on(kAvail)[1].payload, "offline");
    EXPECT_EQ(peer->stderr_text(), "");
}

TEST(MqttShutdown, ExitFromAHandlerEndsTheProcess) {
    MosquittoBroker broker;
    auto peer = start_peer(broker, "from-handler");
    ASSERT_TRUE(peer->wait_for_stdout("on_subscribe: 0 :granted qos = 1", kLong))
        << peer->stdout_text();
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe(kAvail));
    ASSERT_TRUE(observer.wait_for(kAvail, 1));
    ASSERT_TRUE(observer.publish("bg/ctl", "go"));

    const auto end = peer->wait_exit(kLong);
    EXPECT_TRUE(end.exited && end.status == 0) << peer->stdout_text() << peer->stderr_text();
    EXPECT_NE(peer->stdout_text().find("peer: handler exits"), std::string::npos);
    // The network thread's shutdown cannot wait for itself: the connection
    // just ends and the will says "offline".
    ASSERT_TRUE(observer.wait_for(kAvail, 2, kLong)) << peer->stdout_text();
    EXPECT_EQ(observer.received_on(kAvail)[1].payload, "offline");
    EXPECT_EQ(peer->stderr_text(), "");
}

TEST(MqttShutdown, ExplicitShutdownIsIdempotentAndFinal) {
    MosquittoBroker broker;
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe(kAvail));
    ASSERT_TRUE(observer.subscribe("bg/ctl"));
    auto peer = start_peer(broker, "shutdown");
    const auto end = peer->wait_exit(kLong);
    EXPECT_TRUE(end.exited && end.status == 0) << peer->stdout_text() << peer->stderr_text();
    const std::string out = peer->stdout_text();
    EXPECT_NE(out.find("peer: shut down"), std::string::npos) << out;
    EXPECT_NE(out.find("peer: connected after shutdown: no"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    // shutdown() may come before on_connect has sent "online" (the flag is
    // set first); then only "offline" goes out, and it is always the last.
    ASSERT_TRUE(observer.wait_for(kAvail, 1, kLong)) << out;
    const auto deadline = Clock::now() + kLong;
    while (observer.received_on(kAvail).back().payload != "offline" && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    const auto got = observer.received_on(kAvail);
    EXPECT_EQ(got.back().payload, "offline");
    EXPECT_LE(got.size(), 2u);
    EXPECT_TRUE(broker.wait_for_log(" disconnected.", 1, kLong)) << broker.log();
    EXPECT_TRUE(observer.received_on("bg/ctl").empty());                      // "late" went nowhere
    EXPECT_EQ(broker.log_count("New client connected"), 2u) << broker.log();  // observer, peer
}

TEST(MqttShutdown, InProcessShutdownLeavesAClientThatDoesNothing) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;
    StdoutTap tap;
    Inbox inbox;
    auto sub = std::make_shared<subscriber<Payload>>("bg/ctl", inbox.handler());
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(tap.wait_for("on_subscribe: 0 :granted qos = 1", 1, kLong)) << tap.text();
    publisher<Payload> pub("bg/out");

    client::ins().shutdown();
    EXPECT_FALSE(client::ins().connected());
    EXPECT_TRUE(broker.wait_for_log(" disconnected.", 1, kLong)) << broker.log();
    pub.publish(bytes("after"));
    client::ins().shutdown();
    sub.reset();  // the table was emptied
    EXPECT_EQ(tap.count("destroy mqtt_subcriber failed, not exist same topic: bg/ctl"), 1u)
        << tap.text();
    EXPECT_EQ(tap.count("Error"), 0u) << tap.text();
}

}  // namespace
