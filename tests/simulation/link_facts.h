// simulation::LinkFacts: what the network has seen of the client's current
// link to the broker (simulation/link_event.h), and what follows from it by
// the documented rules (documented.h): whether the connection is up, whether
// the broker is present, when the client must give the link up for want of
// an answer, and whether its end counts as a failed attempt. Owned by the
// checker; one thread.
#pragma once

#include <map>
#include <optional>

#include "simulation/link_event.h"
#include "simulation/scenario.h"

namespace simulation {

class LinkFacts {
  public:
    void apply(Time now, const LinkEvent& event);

    bool open() const { return open_; }
    // An accepted CONNACK reached the client on the open link.
    bool up() const { return open_ && accepted_; }
    bool present(Time now) const;
    // The earliest moment at which the client gives the open link up for an
    // answer that has not come: a CONNACK, a SUBACK of the subscriptions asked
    // at the CONNACK, a report's PUBACK; none while nothing is awaited.
    std::optional<Time> give_up_due() const;
    // Whether the link, ended at `now` by `end`, counts as an accepted
    // connection: its CONNACK accepted, no subscription refused or given up,
    // and not closed by the broker within kShortestConnectionLife of its
    // CONNACK.
    bool accepted_at_end(Time now, LinkEvent::Kind end) const;

  private:
    bool open_ = false;
    Time opened_at_{};
    std::optional<Time> connack_at_;
    bool accepted_ = false;
    bool refused_ = false;            // a SUBACK refused a subscription
    std::map<int, Time> awaited_;     // subscriptions asked at the CONNACK, unanswered
    std::map<int, Time> unanswered_;  // reports without their PUBACK, by message id
};

}  // namespace simulation
