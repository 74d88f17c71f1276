/*
 * Gives broker tests their common parts: one broker of each kind shared by all cases, and a
 * service process for each case with its own names and configuration. A shared broker starts on
 * first use and registers its own ending, which the global test environment runs after the last
 * case. The checks poll until a condition holds or time runs out, and report the last state they
 * saw on failure.
 */
#include "brokers/broker_fixture.h"

#include <functional>
#include <vector>

#include "brokers/aedes_broker.h"
#include "brokers/rabbitmq_node.h"

namespace brokertest {

namespace {

// Ends the shared brokers once every case has run.
class SharedBrokers : public testing::Environment {
  public:
    static void add(std::function<void()> end) { ends().push_back(std::move(end)); }
    void TearDown() override {
        for (auto& end : ends()) {
            end();
        }
        // The endings leave the broker pointers null, so a later shared_broker() call would start
        // a new broker and register again; clearing keeps old endings from running twice.
        ends().clear();
    }

  private:
    // A static inside a function is built on first use, whatever the order in which other statics
    // are initialised.
    static std::vector<std::function<void()>>& ends() {
        static std::vector<std::function<void()>> all;
        return all;
    }
};

// Registered during static initialisation, before the tests run. googletest takes ownership of the
// object, so it must not be deleted here.
testing::Environment* const shared_brokers = testing::AddGlobalTestEnvironment(new SharedBrokers);

}  // namespace

template <class B>
B& shared_broker() {
    // One pointer for each broker type. If the constructor throws, it stays null and the next case
    // tries again. There is no lock.
    static std::unique_ptr<B> broker;
    if (broker == nullptr) {
        broker = std::make_unique<B>(std::vector<BrokerUser>{kGateUser, kNarrowUser});
        SharedBrokers::add([] { broker.reset(); });
    }
    return *broker;
}

// The template's body is visible only in this file, so each broker type that tests use needs an
// instantiation here.
template AedesBroker& shared_broker<AedesBroker>();
template RabbitMqNode& shared_broker<RabbitMqNode>();

BrokerCase::BrokerCase() {
    // Cases share a broker, so each gets its own number: the first has the id "ctl-1" and topics
    // such as "road/ctl-1/status", which no other case in this process uses.
    static int cases = 0;
    id_ = "ctl-" + std::to_string(++cases);
}

std::string BrokerCase::topic(const std::string& leaf) const {
    return "road/" + id_ + "/" + leaf;
}

std::string BrokerCase::request(const std::string& colour) const {
    return nlohmann::json{{"id", id_}, {"status", colour}}.dump();
}

nlohmann::json BrokerCase::config(const TestBroker& broker, const GateSim& sim,
                                  const nlohmann::json& extra, const BrokerUser& user) const {
    nlohmann::json c = {
        {"mqtt_server_ip", "127.0.0.1"},
        {"mqtt_server_port", broker.port()},
        {"mqtt_server_user", user.name},
        {"mqtt_server_pwd", user.password},
        {"mqtt_client_id", id_ + "-controller"},
        {"barrier_num_map", {{{"id", 1}}, {{"id", 2}}, {{"id", 3}}}},
        {"self_id", id_},
        {"uart", sim.path()},
        {"report_topic", topic("status")},
        {"control_topic", topic("control")},
        {"availability_topic", topic("availability")},
        {"gate_status_topic", topic("gates")},
    };
    // Keys in `extra` replace the defaults whole: a new barrier_num_map is not merged with the
    // three gates above, and a null stays in the configuration as null.
    c.update(extra);
    return c;
}

void BrokerCase::start(const nlohmann::json& config) {
    // On a second call the new process object is built before the old one is destroyed, so end the
    // first service with stop_with() to keep the two from overlapping.
    service_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{BARRIER_GATE_BIN, work_.write("config.json", config.dump())},
        work_.path());
}

// Counts over the whole output of the current service, so waiting for a second subscription takes
// a count of 2, not 1.
testing::AssertionResult BrokerCase::subscribed(std::size_t count, milliseconds timeout) {
    if (servicetest::wait_for_occurrences([this] { return service_->stdout_text(); },
                                          mqtt_test::kSubscribed, count, timeout)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "subscription not granted " << count << " times:\n"
                                       << service_->stdout_text() << service_->stderr_text();
}

testsupport::ExitResult BrokerCase::stop_with(int sig) {
    service_->send_signal(sig);
    const testsupport::ExitResult result = service_->wait_exit(kPatience);
    // Output can still be in the pipe when the process has exited; waiting for it to close lets
    // the caller read all of it.
    service_->wait_output_closed(kPatience);
    return result;
}

testing::AssertionResult BrokerCase::gates_hold(GateSim& sim, int value, milliseconds timeout) {
    std::map<int, int> last;
    const bool held = servicetest::wait_until(
        [&] {
            last = sim.state();
            // Compares whole maps, so a missing or additional gate fails as well as a wrong value.
            return last == std::map<int, int>{{1, value}, {2, value}, {3, value}};
        },
        timeout);
    if (held) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "the gates do not all hold " << value << ":";
    for (const auto& [gate, held_value] : last) {
        failure << " " << gate << "=" << held_value;
    }
    return failure;
}

testing::AssertionResult BrokerCase::last_is(mqtt_test::Observer& observer,
                                             const std::string& topic, const std::string& payload,
                                             milliseconds timeout) {
    std::string last = "(none)";
    const bool seen = servicetest::wait_until(
        [&] {
            const std::vector<mqtt_test::Received> on = observer.received_on(topic);
            if (!on.empty()) {
                last = on.back().payload;
            }
            // Only the newest message counts, so an expected payload that another has already
            // followed does not pass. The emptiness test keeps the "(none)" placeholder from
            // matching a payload.
            return !on.empty() && last == payload;
        },
        timeout);
    if (seen) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << topic << ": last \"" << last << "\", not \"" << payload << "\"";
}

}  // namespace brokertest
