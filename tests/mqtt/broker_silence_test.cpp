// Brokers that leave an answer out, against the process-wide client: no
// CONNACK, no SUBACK, no PUBACK, or a SUBACK that refuses. Each ends the
// attempt or the connection with its line, and the client goes on trying with
// its back-off; the broker's connections are counted as they come.
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "mqtt/mqtt_test_support.h"
#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "support/closing_broker.h"

namespace {

using mqtt_dataio::client;
using mqtt_dataio::Payload;
using mqtt_dataio::publisher;
using mqtt_dataio::subscriber;
using namespace mqtt_test;
using testsupport::ClosingBroker;

struct Silence {
    const char* name;
    ClosingBroker::Mode mode;
    std::string line;  // on standard output, once for each connection
};

const Silence kSilences[] = {
    {"NoConnack", ClosingBroker::Mode::kMute, "mqtt connection attempt got no CONNACK in 10 s"},
    {"NoSuback", ClosingBroker::Mode::kNoSuback, "mqtt subscription got no SUBACK in 10 s"},
    {"NoPuback", ClosingBroker::Mode::kNoPuback, "mqtt disconnected: no acknowledgement for 10 s"},
    {"RefusedSubscription", ClosingBroker::Mode::kRefuseSubscriptions,
     "Error: All subscriptions rejected."},
};

// The case's name in place of its bytes.
void PrintTo(const Silence& silence, std::ostream* out) {
    *out << silence.name;
}

class MqttSilence : public testing::TestWithParam<Silence> {};

// Three connections take at least two of the ten seconds that the client
// waits, each after its back-off, on top of the machine's load.
constexpr milliseconds kThreeConnections{90000};

TEST_P(MqttSilence, EndsTheAttemptWithItsLineAndTriesAgain) {
    MQTT_CASE_IN_OWN_PROCESS();
    const Silence& silence = GetParam();
    ClosingBroker broker(silence.mode);
    StdoutTap tap;
    Inbox inbox;
    auto control = std::make_shared<subscriber<Payload>>("bg/control", inbox.handler());
    publisher<Payload> report("bg/report");
    client::ins().init("127.0.0.1", broker.port(), "gate", "password");

    // A report a second, as the service sends, until the third connection.
    const Clock::time_point deadline = Clock::now() + kThreeConnections;
    bool ever_present = false;
    while (!broker.wait_for_connections(3, milliseconds(1000))) {
        ASSERT_LT(Clock::now(), deadline) << tap.text();
        report.publish(bytes("report"));
        ever_present = ever_present || client::ins().present(Clock::now());
    }
    // Each connection after the first followed the line of the one before.
    EXPECT_GE(tap.count(silence.line), 2u) << tap.text();
    const auto times = tap.times_of(silence.line);
    if (silence.mode == ClosingBroker::Mode::kMute ||
        silence.mode == ClosingBroker::Mode::kNoSuback) {
        // Ten seconds of waiting and at least half a second of back-off.
        EXPECT_GE(times[1] - times[0], milliseconds(10500)) << tap.text();
        EXPECT_FALSE(ever_present);
    }
    EXPECT_EQ(inbox.payloads().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Brokers, MqttSilence, testing::ValuesIn(kSilences),
                         [](const testing::TestParamInfo<Silence>& each) {
                             return std::string(each.param.name);
                         });

}  // namespace
