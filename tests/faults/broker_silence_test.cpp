// Brokers that leave an answer out, against the built service: one that takes
// the connection and never sends the CONNACK, one that accepts it and never
// grants the subscription, and a TLS broker whose certificate the service
// cannot verify. Each attempt ends with its line, the service goes on trying
// with its back-off (the broker's connections are counted as they come), and
// since such a broker is never present the failsafe colour comes on time.
#include <signal.h>

#include <string>
#include <vector>

#include "faults/fault_fixture.h"
#include "support/closing_broker.h"

namespace faulttest {
namespace {

using testsupport::ClosingBroker;

constexpr int kYellow = 2;
const char* const kFailsafe = "broker lost for 3 s, commanding failsafe yellow";
// Three connections take at least two of the ten seconds that the service
// waits, each after its back-off, on top of the machine's load.
constexpr milliseconds kThreeConnections{90000};

class BrokerSilence : public Faults {
  protected:
    // Runs the service against `broker` until its third connection and
    // checks that `line` ended each of the first two.
    void expect_given_up(ClosingBroker& broker, const std::string& line) {
        GateSim sim(work_);
        start(config(sim.path(), {{"failsafe_colour", "yellow"},
                                  {"failsafe_after_s", 3},
                                  {"mqtt_server_port", broker.port()}}));
        ASSERT_TRUE(broker.wait_for_connections(3, kThreeConnections)) << service_->stdout_text();
        EXPECT_GE(count_of(service_->stdout_text(), line), 2U) << service_->stdout_text();
        EXPECT_TRUE(service_->wait_for_stderr(kFailsafe, kLongPatience));
        EXPECT_TRUE(gates_hold(sim, kYellow, kLongPatience));
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
        EXPECT_EQ(count_of(service_->stderr_text(), "mqtt connection failed: "), 0U)
            << service_->stderr_text();
    }
};

TEST_F(BrokerSilence, ABrokerThatNeverSendsTheConnackIsLeftAfterTenSeconds) {
    ClosingBroker mute(ClosingBroker::Mode::kMute);
    expect_given_up(mute, "mqtt connection attempt got no CONNACK in 10 s");
    EXPECT_EQ(count_of(service_->stdout_text(), "on_connect: "), 0U);
}

TEST_F(BrokerSilence, ABrokerThatNeverGrantsTheSubscriptionIsLeftAfterTenSeconds) {
    ClosingBroker ungranted(ClosingBroker::Mode::kNoSuback);
    expect_given_up(ungranted, "mqtt subscription got no SUBACK in 10 s");
    EXPECT_GE(count_of(service_->stdout_text(), "on_connect: Connection Accepted."), 3U);
}

testsupport::MosquittoBroker::Options tls_broker() {
    testsupport::MosquittoBroker::Options options;
    options.tls = true;
    return options;
}

class UnverifiedBroker : public Faults {
  protected:
    UnverifiedBroker() : Faults(tls_broker()) {}
};

TEST_F(UnverifiedBroker, EachFailedAttemptSaysWhyOnceInOpenSslsWords) {
    GateSim sim(work_);
    start(config(sim.path(), {{"mqtt_tls_ca_file", broker_.pki().other_ca_cert}}));
    // Three attempts, each one line of the broker's (see tests/mqtt/tls_test.cpp).
    const std::vector<std::string> attempt = {"New connection from 127.0.0.1",
                                              "Client connection from 127.0.0.1 failed"};
    ASSERT_TRUE(broker_.wait_for_log(attempt, 3, kLongPatience)) << broker_.log();
    const std::string line =
        "mqtt connection failed: certificate verify failed: self-signed certificate in "
        "certificate chain";
    EXPECT_TRUE(service_->wait_for_stderr(line, kLongPatience)) << service_->stderr_text();
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service_->stderr_text(), "mqtt connection failed: "), 1U)
        << service_->stderr_text();
}

}  // namespace
}  // namespace faulttest
