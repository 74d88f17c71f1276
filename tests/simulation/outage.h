// simulation::OutageModel: when the failsafe colour is due, from the broker's
// presence, as the standing-orders issue states it: an outage begins when the
// broker stops being present (a controller starts in one: the broker has not
// been present yet) and ends only once it has been present for 10 s without
// a break; the failsafe fires once an outage has lasted failsafe_after_s,
// once per outage.
//
// "Fires" is read as supervision lost: the failsafe comes at a moment when
// the broker is not present, the first one once the outage has lasted its
// time (at once when the broker goes again after that, the outage not yet
// over). Read as "at that moment whatever the presence", every start-up with
// failsafe_after_s of 10 s or less would command the failsafe colour while
// the broker is there, 10 s of presence not having passed yet.
//
// Fed the presence as each pass of the polling loop finds it (a presence
// that begins and ends between two passes is seen by neither the controller
// nor the model); owned by the checker, one thread.
#pragma once

#include <optional>

#include "simulation/scenario.h"

namespace simulation {

class OutageModel {
  public:
    static constexpr Duration kPresentToEnd = std::chrono::seconds(10);

    // A controller started at `start`, its failsafe `after`.
    OutageModel(Duration after, Time start);

    // True when it ends the outage in which the failsafe fired.
    bool presence(Time now, bool present);
    // When the failsafe must fire, unless the presence changes before; none
    // while the broker is present, outside an outage, or once it has fired
    // in this outage.
    std::optional<Time> failsafe_due() const;
    // It fired at `now`.
    void fired(Time now);

  private:
    // The outage ended by `now` (present long enough); true when the
    // failsafe had fired in it.
    bool settle(Time now);

    Duration after_;
    bool in_outage_ = true;
    Time outage_since_;
    bool present_ = false;
    Time present_since_{};
    Time absent_since_;
    bool fired_ = false;
};

}  // namespace simulation
