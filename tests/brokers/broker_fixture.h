// The broker tests' fixture: the built service with gate-sim (gates 1 to 3)
// against a broker this project did not write, one per kind for the whole
// test program (a RabbitMQ node takes 10 to 30 s to start), so that every
// case has an identity and topics of its own: self_id "ctl-N", topics under
// "road/ctl-N/". One thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "brokers/test_broker.h"
#include "mqtt/mqtt_test_support.h"
#include "service/service_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brokertest {

using servicetest::GateSim;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kPatience{60000};
// Up to a granted subscription, also through the back-off (up to 30 s) after
// a broker restart.
constexpr milliseconds kReconnectPatience{120000};

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;  // the initial colour

// The one broker of kind B (AedesBroker, RabbitMqNode) of this test program,
// with kGateUser and kNarrowUser, started at its first use and ended at the
// program's end. Throws std::runtime_error when it does not start.
template <class B>
B& shared_broker();

class BrokerCase : public testing::Test {
  protected:
    BrokerCase();

    // "road/ctl-N/" + leaf
    std::string topic(const std::string& leaf) const;
    // A control request of this case's identity.
    std::string request(const std::string& colour) const;
    // The service's configuration for `broker` as `user`, on `sim`, with
    // every topic set (the per-gate status on "road/ctl-N/gates") and its
    // own client id; `extra` members on top.
    nlohmann::json config(const TestBroker& broker, const GateSim& sim,
                          const nlohmann::json& extra = nlohmann::json::object(),
                          const BrokerUser& user = kGateUser) const;
    void start(const nlohmann::json& config);
    // Waits until the service has seen its control subscription granted
    // `count` times.
    testing::AssertionResult subscribed(std::size_t count = 1,
                                        milliseconds timeout = kReconnectPatience);
    // Ends the service with `sig`; how it ended.
    testsupport::ExitResult stop_with(int sig);
    // Waits until every gate of `sim` holds `value`.
    static testing::AssertionResult gates_hold(GateSim& sim, int value,
                                               milliseconds timeout = kPatience);
    // Waits until the last message that `observer` received on `topic` is
    // `payload`.
    static testing::AssertionResult last_is(mqtt_test::Observer& observer, const std::string& topic,
                                            const std::string& payload,
                                            milliseconds timeout = kPatience);

    std::string id_;  // the service's self_id
    testsupport::TempDir work_;
    std::unique_ptr<testsupport::ChildProcess> service_;
};

}  // namespace brokertest
