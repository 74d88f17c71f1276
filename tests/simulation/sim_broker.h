// simulation::SimBroker: the controller's side of the broker as one
// simulated piece, both the client and the broker it talks to, with MQTT
// 3.1.1's rules and the client's:
// - the client connects at its start and after every loss, after a back-off
//   of 1 s doubling to 30 s, jittered down to half, back to 1 s after an
//   accepted connection; it subscribes to the control topic at once, and a
//   refused subscription makes it disconnect and try again with the back-off
//   still growing;
// - the broker keeps one retained control message (an empty one clears it)
//   and the gate-status messages; it sends the retained control message with
//   the retain flag after every granted subscription (also one asked again,
//   which replaces the one standing), and every message
//   published while the subscription stands without it; a clean session:
//   what is published while the client is away is lost to it;
// - the status reports are QoS 1: the broker acknowledges each; one
//   unacknowledged for more than 10 s makes the client give the connection up;
// - the broker is present while a connection is up, its control subscription
//   granted and no report's acknowledgement overdue by more than 5 s;
// - faults: the broker lost (connections end and are refused; its retained
//   messages kept or not), black-holed (it takes nothing and answers nothing
//   until the end, then works through what came meanwhile), restarted with
//   permissions refusing the control subscription or closing the connection
//   at a gate-status publish, dropping the connection once.
// One way through the network takes the settings' broker latency.
//
// Tells the checker of each control message handed to the controller, of
// each report, of each gate-status message the controller publishes, of the
// connection coming up and going, and of the presence whenever the
// controller asks for it; every
// change of the presence is an event of the timeline, so that the
// controller's loop looks at it then. Owned by the world; the controller calls it
// through gate::BrokerSide on the run's one thread, and it calls the
// controller's handler from the timeline, never from inside a call of the
// controller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gate/environment.h"
#include "simulation/checker.h"
#include "simulation/documented.h"
#include "simulation/random.h"
#include "simulation/timeline.h"

namespace simulation {

class SimBroker : public gate::BrokerSide {
  public:
    static constexpr Duration kAcknowledgementLate = std::chrono::seconds(5);
    static constexpr Duration kAcknowledgementGivenUp = std::chrono::seconds(10);
    static constexpr Duration kConnectGivenUp = std::chrono::seconds(60);

    SimBroker(Timeline& timeline, Checker& checker, Random& jitter, const Settings& settings);

    void start(const std::string& report_topic, const std::string& control_topic,
               ControlHandler handler, std::size_t largest) override;
    void stop() override;
    void subscribe_again() override;
    void publish_report(const tools::Bytes& payload) override;
    void publish_retained(const std::string& topic, const tools::Bytes& payload) override;
    bool present(Time now) override;
    bool connected() override { return link_ == Link::kUp; }
    unsigned long connections() override { return connections_; }

    // An operator publishes on the control topic.
    void operator_publishes(const Payload& payload, bool retained);
    void begin(BrokerFaultKind kind);
    void end(BrokerFaultKind kind);
    // While the service is dead (killed), what it publishes reaches nothing.
    void set_dead(bool dead) { dead_ = dead; }

    // The gate-status messages the broker keeps, by topic.
    const std::map<std::string, tools::Bytes>& gate_states() const { return gate_states_; }

  private:
    enum class Link { kWaiting, kConnecting, kUp };
    // A message on the control topic, numbered by its publication.
    struct Published {
        Payload payload;
        std::uint64_t publication = 0;
    };

    // The client's side.
    void attempt(std::uint64_t token);
    void connection_accepted();
    void subscription_answered(bool granted);
    void deliver(const Published& order, bool retained);
    void acknowledged(std::uint64_t id);
    // The connection is gone; `failed`: it never counted as accepted.
    void lose(bool failed);
    void retry_later();

    // The broker's side.
    void to_broker(std::function<void()> packet);
    void at_broker(const std::function<void()>& packet);
    void to_client(std::uint64_t connection, std::function<void()> packet);
    void drop_session();
    // A SUBSCRIBE of the control topic reaches the broker; `first`: the
    // connection's, whose SUBACK the client waits for.
    void take_subscription(std::uint64_t connection, bool first);
    // Tells the checker what retained control message the broker holds.
    void tell_retained();

    Timeline& timeline_;
    Checker& checker_;
    Random& jitter_;
    const Settings& settings_;

    // The client.
    bool running_ = false;
    bool dead_ = false;
    ControlHandler handler_;
    std::size_t largest_ = 0;
    Link link_ = Link::kWaiting;
    std::uint64_t connection_ = 0;   // the attempt under way or the connection up
    std::uint64_t retry_token_ = 0;  // of the scheduled attempt that counts
    bool granted_ = false;
    bool accepted_ = false;
    Duration delay_ = kFirstReconnectDelay;
    unsigned long connections_ = 0;
    std::uint64_t next_report_ = 0;
    std::map<std::uint64_t, Time> unacknowledged_;  // reports by id: when sent

    // The broker.
    int lost_ = 0;
    int black_holes_ = 0;
    int refusing_subscription_ = 0;
    int refusing_publish_ = 0;
    std::vector<std::function<void()>> held_back_;  // while black-holed
    std::uint64_t session_ = 0;                     // the connection it serves
    bool subscribed_ = false;
    std::uint64_t publications_ = 0;
    std::optional<Published> retained_order_;
    std::map<std::string, tools::Bytes> gate_states_;
};

}  // namespace simulation
