// simulation::SimClient: the controller's MQTT client in the simulation. Its
// connection's life is the real client's, mqtt_dataio::Connection with its
// Presence: the back-off with its jitter (a std::mt19937 seeded from the run
// for each process), the quick closes, the patience for CONNACK, SUBACK and
// PUBACK, the subscriptions at every CONNACK and asked again, the lines. The
// client carries the connection's actions out over the simulated network
// (SimBroker) as mqtt_dataio::client does over libmosquitto, and is the
// controller's gate::BrokerSide: it hands each control message to the
// controller's handler, telling the checker before and after, tells the
// checker of each report and retained message the controller publishes and
// of the presence whenever the controller asks for it.
//
// A controller's start is a new process's client: a new Connection; its end
// closes the link (killed: without a DISCONNECT). Owned by the world; one
// thread: the controller calls it as gate::BrokerSide, the network from the
// timeline, never from inside a call of the controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gate/environment.h"
#include "mqtt_dataio/connection/connection.h"
#include "simulation/checker.h"
#include "simulation/random.h"
#include "simulation/sim_broker.h"
#include "simulation/timeline.h"

namespace simulation {

class SimClient : public gate::BrokerSide, private SimBroker::ClientEnd {
  public:
    // `seeds` gives each process's generator its seed.
    SimClient(Timeline& timeline, Checker& checker, SimBroker& broker, Random& seeds,
              const Settings& settings);

    void start(const std::string& report_topic, const std::string& control_topic,
               ControlHandler handler, std::size_t largest) override;
    void stop() override;
    void subscribe_again() override;
    void publish_report(const tools::Bytes& payload) override;
    void publish_retained(const std::string& topic, const tools::Bytes& payload) override;
    bool present(Time now) override;
    bool connected() override;
    unsigned long connections() override;

    // While the service is dead (killed), what it publishes reaches nothing.
    void set_dead(bool dead) { dead_ = dead; }

  private:
    using Actions = mqtt_dataio::Connection::Actions;

    // The network's packets at the client's end.
    void connack(bool accepted) override;
    void suback(int mid, bool granted) override;
    void puback(int mid) override;
    void message(const Payload& payload, std::uint64_t publication, bool retained) override;
    void closed(bool refused) override;

    void carry_out(const Actions& actions);
    void subscribe(const mqtt_dataio::Connection::Action& action);
    // The link closed by the client; `with_disconnect` or by shutting it.
    void close_link(bool with_disconnect);
    // Publishes when the connection says so; whether it did.
    bool send(const std::string& topic, const tools::Bytes& payload, bool retained);
    // The connection's next deadline on the timeline, as its network thread
    // would wake for it.
    void schedule_tick();

    Timeline& timeline_;
    Checker& checker_;
    SimBroker& broker_;
    Random& seeds_;
    const bool quiet_;

    std::string report_topic_;
    std::string control_topic_;
    ControlHandler handler_;
    std::size_t largest_ = 0;
    bool dead_ = false;
    // The running process's connection, and its number, so that what was
    // scheduled for an earlier process is dropped.
    std::optional<mqtt_dataio::Connection> connection_;
    std::uint64_t process_ = 0;
    SimBroker::LinkId link_ = 0;  // the open link; 0 for none
    int last_mid_ = 0;
    std::optional<Time> tick_at_;
};

}  // namespace simulation
