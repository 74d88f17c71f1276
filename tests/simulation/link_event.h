// simulation::LinkEvent: one fact of the controller's link to the broker, as
// the simulated network between the client and the broker sees it: a packet
// leaving the client, reaching the broker's host or reaching the client, and
// who closed the link. The network (SimBroker) tells the checker of each;
// plain values, any thread.
#pragma once

namespace simulation {

struct LinkEvent {
    enum class Kind {
        kConnectSent,       // a new link: the client's CONNECT goes out
        kConnectArrived,    // it reaches the broker's host (also a lost broker's)
        kConnackDelivered,  // `yes`: accepted
        kSubscribeSent,     // `mid`
        kSubackDelivered,   // `mid`; `yes`: granted
        kPublishSent,       // `mid`; `yes`: counted (not retained)
        kPubackDelivered,   // `mid`
        kClosedByBroker,    // the broker's close, or its host's refusal, reached the client
        kShutByClient,      // the client shut its socket without a DISCONNECT
        kDisconnected,      // the client's DISCONNECT
        kKilled,            // the service was killed: the kernel closed its socket
    };
    Kind kind = Kind::kConnectSent;
    int mid = 0;
    bool yes = false;

    // Whether it ends the link.
    bool closes() const {
        return kind == Kind::kClosedByBroker || kind == Kind::kShutByClient ||
               kind == Kind::kDisconnected || kind == Kind::kKilled;
    }
};

}  // namespace simulation
