// simulation::SimBroker: the broker the controller's client talks to, and the
// network between them, with MQTT 3.1.1's rules and nothing of the client's:
// - the network: a link per attempt; every packet takes the settings' broker
//   latency each way, in order; a closed end receives nothing more;
// - the broker accepts a CONNECT with its CONNACK, grants a SUBSCRIBE with
//   its SUBACK, acknowledges a QoS 1 PUBLISH with its PUBACK; a clean
//   session: what is published while the client is away is lost to it;
// - it keeps one retained control message (an empty one clears it) and the
//   retained messages the client publishes; it sends the retained control
//   message with the retain flag after every granted subscription (also one
//   asked again), and what is published while a subscription stands without
//   it;
// - faults: lost (its links closed, connections refused; its retained
//   messages kept or not), black-holed (it takes nothing and answers nothing
//   until the end, then works through what came meanwhile), restarted
//   refusing the control topic in its SUBACK, closing the connection at a
//   gate-status publish, mute before CONNACK, sending no SUBACK, or (without
//   a restart) sending no PUBACK; dropping the connection once.
//
// It tells the checker of every fact of the link (simulation/link_event.h)
// and of the retained control message it holds. Owned by the world; one
// thread: the client calls it, and it calls the client's end (ClientEnd)
// only from the timeline.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simulation/checker.h"
#include "simulation/link_event.h"
#include "simulation/timeline.h"
#include "tools/bytes.h"

namespace simulation {

class SimBroker {
  public:
    using LinkId = std::uint64_t;

    // What the broker's packets do at the client's end of a link.
    class ClientEnd {
      public:
        virtual ~ClientEnd() = default;
        virtual void connack(bool accepted) = 0;
        virtual void suback(int mid, bool granted) = 0;
        virtual void puback(int mid) = 0;
        // A message on the control topic, the operator's publication number
        // `publication`.
        virtual void message(const Payload& payload, std::uint64_t publication, bool retained) = 0;
        // The link is closed; `refused`: the broker's host refused it.
        virtual void closed(bool refused) = 0;
    };

    SimBroker(Timeline& timeline, Checker& checker, const Settings& settings);

    // --- The client's side: one link at a time ---
    // A new link, its CONNECT on its way.
    LinkId connect(ClientEnd& end);
    void subscribe(LinkId link, int mid, const std::string& topic);
    void publish(LinkId link, int mid, const std::string& topic, const tools::Bytes& payload,
                 bool retained);
    // The client closes its end: with a DISCONNECT, by shutting its socket,
    // or by the end of its process (`killed`).
    void disconnect(LinkId link);
    void shut(LinkId link, bool killed);

    // --- The world's side ---
    // An operator publishes on the control topic.
    void operator_publishes(const Payload& payload, bool retained);
    void begin(BrokerFaultKind kind);
    void end(BrokerFaultKind kind);
    // An accepted CONNACK has reached the client on the link it has open.
    bool link_up() const { return up_link_ != 0; }
    // The retained messages the client published, by topic.
    const std::map<std::string, tools::Bytes>& gate_states() const { return gate_states_; }

  private:
    struct Link {
        ClientEnd* end = nullptr;
        bool client_open = true;
        bool broker_open = false;  // the broker took its CONNECT and has not closed it
        bool subscribed = false;
    };
    // A message on the control topic, numbered by its publication.
    struct Published {
        Payload payload;
        std::uint64_t publication = 0;
    };

    void tell(LinkEvent::Kind kind, int mid = 0, bool yes = false);
    // The network: a packet to the broker (held while black-holed), and one
    // to the client's end, which an end closed by then does not receive.
    void to_broker(std::function<void()> packet);
    void at_broker(const std::function<void()>& packet);
    void to_client(LinkId link, std::function<void(Link&)> packet);
    // The broker's end of `link`, if it is open and the broker is there.
    Link* served(LinkId link);
    void forget_if_closed(LinkId link);

    // The broker.
    void take_connect(LinkId link);
    void take_subscribe(LinkId link, int mid, const std::string& topic);
    void take_publish(LinkId link, int mid, const std::string& topic, const tools::Bytes& payload,
                      bool retained);
    void take_close(LinkId link);
    void close_link(LinkId link, bool refused);
    void close_every_link();
    // The connections end, as when the broker restarts into a fault (not
    // while it is lost; held while it is black-holed).
    void restart_into_fault();
    void deliver(LinkId link, const Published& order, bool retained);
    // Tells the checker what retained control message the broker holds.
    void tell_retained();

    Timeline& timeline_;
    Checker& checker_;
    const Settings& settings_;

    std::map<LinkId, Link> links_;
    LinkId last_link_ = 0;
    LinkId up_link_ = 0;

    int lost_ = 0;
    int black_holes_ = 0;
    int refusing_subscription_ = 0;
    int refusing_publish_ = 0;
    int mute_ = 0;
    int no_suback_ = 0;
    int no_puback_ = 0;
    std::vector<std::function<void()>> held_back_;  // while black-holed
    std::uint64_t publications_ = 0;
    std::optional<Published> retained_order_;
    std::map<std::string, tools::Bytes> gate_states_;
};

}  // namespace simulation
