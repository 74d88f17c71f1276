// simulation::OutageModel: when the failsafe colour is due, from the broker's
// presence, as the standing-orders issue states it: an outage begins when the
// broker stops being present (a controller starts in one: the broker has not
// been present yet) and ends only once it has been present for 10 s without
// a break; the failsafe fires once an outage has lasted failsafe_after_s,
// once per outage.
//
// With `ten_second_rule` off, an outage ends at the first moment the broker
// is present again: the rule of the controller before presence was decided
// by the broker's side.
//
// Fed the presence as each pass of the polling loop found it (a presence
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
    OutageModel(Duration after, bool ten_second_rule, Time start);

    void presence(Time now, bool present);
    // When the failsafe must fire, unless the presence changes before; none
    // when it has fired in this outage or the outage ends first.
    std::optional<Time> failsafe_due() const;
    // It fired at `now`.
    void fired(Time now);

  private:
    // The outage ended by `now` (present long enough).
    void settle(Time now);

    Duration after_;
    bool ten_second_rule_;
    bool in_outage_ = true;
    Time outage_since_;
    bool present_ = false;
    Time present_since_{};
    bool fired_ = false;
};

}  // namespace simulation
