// Availability: "online" retained after the connection,
// "offline" retained after an orderly exit, and "offline" from the last will
// when the process is killed. The client runs in the peer program.
#include <signal.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mqtt/mqtt_test_support.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"

namespace {

using namespace mqtt_test;
using testsupport::ChildProcess;
using testsupport::MosquittoBroker;

const std::string kAvail = "bg/gate-7/availability";

// The peer, with availability on kAvail, and TLS verified against `ca_file`
// when that is given.
std::unique_ptr<ChildProcess> start_peer(const MosquittoBroker& broker, const std::string& mode,
                                         const std::string& ca_file = "") {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{MQTT_PEER_BIN, mode, "127.0.0.1", std::to_string(broker.port())},
        broker.dir(),
        std::vector<std::string>{"MQTT_PEER_USER=" + broker.user(),
                                 "MQTT_PEER_PWD=" + broker.password(), "MQTT_PEER_AVAIL=" + kAvail,
                                 "MQTT_PEER_TOPIC=bg/ctl", "MQTT_PEER_CA=" + ca_file});
}

// What a client that subscribes now gets: the retained message, if any.
Received retained_now(const MosquittoBroker& broker, const ObserverTls& tls = ObserverTls()) {
    Observer late(broker.port(), broker.user(), broker.password(), tls);
    EXPECT_TRUE(late.subscribe(kAvail));
    EXPECT_TRUE(late.wait_for(kAvail, 1, kLong));
    const auto got = late.received_on(kAvail);
    return got.empty() ? Received() : got[0];
}

TEST(MqttAvailability, OnlineIsRetainedAfterTheConnection) {
    MosquittoBroker broker;
    auto peer = start_peer(broker, "serve");
    ASSERT_TRUE(peer->wait_for_stdout("peer: connected", kLong)) << peer->stdout_text();
    ASSERT_TRUE(peer->wait_for_stdout("on_connect: Connection Accepted.", kLong));
    Observer first(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(first.subscribe(kAvail));
    ASSERT_TRUE(first.wait_for(kAvail, 1));  // live or retained: the broker has it now

    const Received online = retained_now(broker);
    EXPECT_EQ(online.payload, "online");
    EXPECT_TRUE(online.retain);
    EXPECT_EQ(online.qos, 1);
}

TEST(MqttAvailability, OfflineIsPublishedRetainedAtAnOrderlyExit) {
    MosquittoBroker broker;
    auto peer = start_peer(broker, "serve");
    ASSERT_TRUE(peer->wait_for_stdout("peer: connected", kLong)) << peer->stdout_text();
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe(kAvail));
    ASSERT_TRUE(observer.wait_for(kAvail, 1));  // the retained "online"

    const auto asked = Clock::now();
    peer->send_signal(SIGTERM);
    const auto end = peer->wait_exit(kLong);
    EXPECT_TRUE(end.exited && end.status == 0) << peer->stdout_text() << peer->stderr_text();
    // With room for a loaded machine; far below the keep-alive (60 s) that an
    // end waiting on the broker would take.
    EXPECT_LT(Clock::now() - asked, seconds(8));

    ASSERT_TRUE(observer.wait_for(kAvail, 2, kLong)) << peer->stdout_text();
    const auto got = observer.received_on(kAvail);
    EXPECT_EQ(got[1].payload, "offline");
    // Our own publication, followed by a clean DISCONNECT (which discards the
    // will): the broker saw the client disconnect, not lose its connection.
    EXPECT_TRUE(broker.wait_for_log(" disconnected.", 1, kLong)) << broker.log();
    EXPECT_EQ(broker.log_count("closed its connection"), 0u) << broker.log();

    const Received retained = retained_now(broker);
    EXPECT_EQ(retained.payload, "offline");
    EXPECT_TRUE(retained.retain);
    EXPECT_EQ(peer->stderr_text(), "");
}

TEST(MqttAvailability, OfflineComesFromTheWillWhenTheProcessIsKilled) {
    MosquittoBroker broker;
    auto peer = start_peer(broker, "serve");
    ASSERT_TRUE(peer->wait_for_stdout("peer: connected", kLong)) << peer->stdout_text();
    Observer observer(broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(observer.subscribe(kAvail));
    ASSERT_TRUE(observer.wait_for(kAvail, 1));

    peer->send_signal(SIGKILL);
    const auto end = peer->wait_exit(kLong);
    EXPECT_EQ(end.signal, SIGKILL);

    ASSERT_TRUE(observer.wait_for(kAvail, 2, kLong)) << broker.log();
    EXPECT_EQ(observer.received_on(kAvail)[1].payload, "offline");
    const Received retained = retained_now(broker);
    EXPECT_EQ(retained.payload, "offline");
    EXPECT_TRUE(retained.retain);
}

// Over TLS, with the broker started after the client (so that the library
// would start OpenSSL only on the network thread): the orderly exit still says
// "offline" over the encrypted connection, and OpenSSL's own exit cleanup comes
// after the teardown (a ThreadSanitizer build of the peer would report it on
// standard error otherwise).
TEST(MqttAvailability, OfflineOverTlsAtAnOrderlyExitAfterALateBroker) {
    MosquittoBroker::Options options;
    options.tls = true;
    options.start = false;
    MosquittoBroker broker(options);
    const ObserverTls tls{broker.pki().ca_cert, "", ""};
    auto peer = start_peer(broker, "serve", broker.pki().ca_cert);
    ASSERT_TRUE(peer->wait_for_stdout("peer: initialised", kLong)) << peer->stdout_text();
    broker.start();
    ASSERT_TRUE(peer->wait_for_stdout("peer: connected", kLong))
        << peer->stdout_text() << broker.log();
    Observer observer(broker.port(), broker.user(), broker.password(), tls);
    ASSERT_TRUE(observer.subscribe(kAvail));
    ASSERT_TRUE(observer.wait_for(kAvail, 1));  // "online"

    peer->send_signal(SIGTERM);
    const auto end = peer->wait_exit(kLong);
    EXPECT_TRUE(end.exited && end.status == 0) << peer->stdout_text() << peer->stderr_text();
    ASSERT_TRUE(observer.wait_for(kAvail, 2, kLong)) << peer->stdout_text();
    EXPECT_EQ(observer.received_on(kAvail)[1].payload, "offline");
    EXPECT_TRUE(broker.wait_for_log(" disconnected.", 1, kLong)) << broker.log();
    EXPECT_EQ(retained_now(broker, tls).payload, "offline");
    // The attempts before the broker's start say why they failed, and nothing
    // else comes.
    EXPECT_EQ(other_lines(peer->stderr_text(), kConnectionFailed), "");
}

}  // namespace
