// A broker this project did not write, run by a test program on loopback:
// the users it accepts, and the interface of the brokers that the broker
// tests run against (aedes, a RabbitMQ node). One thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brokertest {

struct BrokerUser {
    std::string name;
    std::string password;
    // A topic level (e.g. "gates"): the broker refuses this user's publishes
    // and subscriptions on every topic with a level of that name, as its
    // permissions would; empty: none.
    std::string refused_level;
};

// Every broker of the tests accepts these two users.
const BrokerUser kGateUser{"gate", "gate-test-password", ""};             // throwaway
const BrokerUser kNarrowUser{"narrow", "narrow-test-password", "gates"};  // throwaway

class TestBroker {
  public:
    virtual ~TestBroker() = default;
    // The MQTT listener's port on 127.0.0.1.
    virtual unsigned short port() const = 0;
    // Everything the broker wrote, for a failure's message.
    virtual std::string log() = 0;
};

}  // namespace brokertest
