// Optional TLS to the broker: round trips over TLS with
// and without a client certificate, a broker that does not verify (wrong CA,
// wrong host name) or does not speak TLS, and a TLS port reached without TLS,
// each refused at each attempt with its reason said once, and settings
// refused before any connection.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/mqtt_test_support.h"
#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

namespace {

using mqtt_dataio::client;
using mqtt_dataio::Payload;
using mqtt_dataio::publisher;
using mqtt_dataio::subscriber;
using mqtt_dataio::tls_settings;
using namespace mqtt_test;
using testsupport::MosquittoBroker;

const std::string kClientConnected = "New client connected";
// One line per attempt: mosquitto says "New connection" when it accepts the
// socket before the client's hello has come; when the hello is already there
// (a loaded machine), the handshake fails within the accept and only its
// failure is said.
const std::vector<std::string> kAttempt = {"New connection from 127.0.0.1",
                                           "Client connection from 127.0.0.1 failed"};

MosquittoBroker::Options tls_broker(bool require_certificate = false,
                                    const std::string& san = "IP:127.0.0.1,DNS:localhost") {
    MosquittoBroker::Options options;
    options.tls = true;
    options.require_certificate = require_certificate;
    options.server_san = san;
    return options;
}

void round_trip(MosquittoBroker& broker, StdoutTap& tap, const ObserverTls& observer_tls) {
    Inbox inbox;
    auto sub = std::make_shared<subscriber<Payload>>("bg/in", inbox.handler());
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(tap.wait_for(kAccepted, 1, kLong)) << tap.text() << broker.log();
    ASSERT_TRUE(tap.wait_for("on_subscribe: 0 :granted qos = 1", 1, kLong)) << tap.text();

    Observer observer(broker.port(), broker.user(), broker.password(), observer_tls);
    ASSERT_TRUE(observer.subscribe("bg/out"));
    const std::string binary("\x00tls\xff", 5);
    publisher<Payload> pub("bg/out");
    pub.publish(bytes(binary));
    ASSERT_TRUE(observer.wait_for("bg/out")) << tap.text();
    EXPECT_EQ(observer.received_on("bg/out")[0].payload, binary);
    ASSERT_TRUE(observer.publish("bg/in", binary));
    ASSERT_TRUE(inbox.wait_for(1)) << tap.text();
    EXPECT_EQ(inbox.payloads(), std::vector<std::string>{binary});
    EXPECT_EQ(tap.count("Error"), 0u) << tap.text();
}

TEST(MqttTls, RoundTripVerifiedAgainstTheCa) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker(tls_broker());
    StdoutTap tap;
    tls_settings tls;
    tls.ca_file = broker.pki().ca_cert;
    client::ins().set_tls(tls);
    ObserverTls observer_tls;
    observer_tls.ca_file = broker.pki().ca_cert;
    round_trip(broker, tap, observer_tls);
}

TEST(MqttTls, RoundTripWithAClientCertificate) {
    MQTT_CASE_IN_OWN_PROCESS();
    // With certificates required, the observer has to present one as well, since it connects to
    // the same broker.
    MosquittoBroker broker(tls_broker(/*require_certificate=*/true));
    StdoutTap tap;
    tls_settings tls;
    tls.ca_file = broker.pki().ca_cert;
    tls.cert_file = broker.pki().client_cert;
    tls.key_file = broker.pki().client_key;
    client::ins().set_tls(tls);
    ObserverTls observer_tls{broker.pki().ca_cert, broker.pki().client_cert,
                             broker.pki().client_key};
    round_trip(broker, tap, observer_tls);
}

// The client keeps trying and never gets through; the reason of the failed
// attempts is said once on standard error, in OpenSSL's or the library's
// words.
void expect_refused_at_each_attempt(MosquittoBroker& broker, StdoutTap& tap,
                                    const std::string& reason,
                                    const std::vector<std::string>& attempt = kAttempt) {
    testsupport::FdTap err(2);
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    EXPECT_EQ(tap.count("mqtt client init done, connecting to 127.0.0.1:"), 1u) << tap.text();
    // Attempts at about 0 s, 1 s and 3 s; far later on a loaded machine.
    EXPECT_TRUE(broker.wait_for_log(attempt, 3, seconds(60))) << broker.log();
    // The second attempt's failure was told before the third attempt.
    EXPECT_EQ(err.count(kConnectionFailed), 1u) << err.text();
    EXPECT_EQ(err.count(kConnectionFailed + reason), 1u) << err.text();
    EXPECT_EQ(broker.log_count(kClientConnected), 0u) << broker.log();
    EXPECT_EQ(tap.count("on_connect: "), 0u) << tap.text();
    EXPECT_FALSE(client::ins().connected());
    publisher<Payload> pub("bg/out");
    pub.publish(bytes("x"));
    EXPECT_EQ(tap.count("Error publishing: The client is not currently connected."), 1u);
}

TEST(MqttTls, WrongCaIsRefusedAtEachAttempt) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker(tls_broker());
    StdoutTap tap;
    tls_settings tls;
    tls.ca_file = broker.pki().other_ca_cert;
    client::ins().set_tls(tls);
    // The broker shows its chain up to its own CA, which the client does not
    // trust.
    expect_refused_at_each_attempt(
        broker, tap, "certificate verify failed: self-signed certificate in certificate chain");
}

TEST(MqttTls, WrongHostNameIsRefusedAtEachAttempt) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker(tls_broker(false, "DNS:some.other.host.invalid"));
    StdoutTap tap;
    tls_settings tls;
    tls.ca_file = broker.pki().ca_cert;  // the right CA, but not the right name
    client::ins().set_tls(tls);
    expect_refused_at_each_attempt(broker, tap, "host name verification failed.");
}

TEST(MqttTls, APortWithoutTlsIsRefusedAtEachAttempt) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker;  // plain MQTT, which closes at the TLS hello
    StdoutTap tap;
    const testsupport::TempDir dir;
    tls_settings tls;
    tls.ca_file = testsupport::make_test_pki(dir.path()).ca_cert;
    client::ins().set_tls(tls);
    expect_refused_at_each_attempt(broker, tap, "unexpected eof while reading",
                                   {"New connection from 127.0.0.1"});
}

TEST(MqttTls, ATlsPortReachedWithoutTlsIsRefusedAtEachAttempt) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker(tls_broker());  // and no CA file: plain MQTT
    StdoutTap tap;
    expect_refused_at_each_attempt(broker, tap, error_text(7 /* MOSQ_ERR_CONN_LOST */));
}

TEST(MqttTls, RefusedSettingsMakeNoConnectionAndALaterInitStartsAgain) {
    MQTT_CASE_IN_OWN_PROCESS();
    MosquittoBroker broker(tls_broker());
    StdoutTap tap;
    const auto& pki = broker.pki();

    tls_settings cert_only;
    cert_only.ca_file = pki.ca_cert;
    cert_only.cert_file = pki.client_cert;
    client::ins().set_tls(cert_only);
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    EXPECT_EQ(tap.count("Error: TLS client certificate given without its key"), 1u) << tap.text();

    tls_settings key_only;
    key_only.ca_file = pki.ca_cert;
    key_only.key_file = pki.client_key;
    client::ins().set_tls(key_only);
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    EXPECT_EQ(tap.count("Error: TLS client key given without its certificate"), 1u) << tap.text();

    tls_settings no_ca;
    no_ca.cert_file = pki.client_cert;
    no_ca.key_file = pki.client_key;
    client::ins().set_tls(no_ca);
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    EXPECT_EQ(tap.count("Error: TLS client certificate or key given without a CA file"), 1u)
        << tap.text();

    tls_settings missing_ca;
    missing_ca.ca_file = broker.dir() + "/no-such-ca.crt";
    client::ins().set_tls(missing_ca);
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    EXPECT_EQ(tap.count("Error: " + error_text(3 /* MOSQ_ERR_INVAL */)), 1u) << tap.text();

    // None of them connected, nor is the client initialised.
    publisher<Payload> pub("bg/out");
    pub.publish(bytes("x"));
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(broker.log_count(kAttempt), 0u) << broker.log();
    EXPECT_EQ(tap.count("mqtt client init done"), 0u) << tap.text();
    EXPECT_EQ(tap.count("Error"), 4u) << tap.text();

    tls_settings good;
    good.ca_file = pki.ca_cert;
    client::ins().set_tls(good);
    client::ins().init("127.0.0.1", broker.port(), broker.user(), broker.password());
    ASSERT_TRUE(tap.wait_for(kAccepted, 1, kLong)) << tap.text() << broker.log();
    EXPECT_EQ(tap.count("mqtt client init done"), 1u);
}

}  // namespace
