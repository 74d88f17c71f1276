// The colour for lost supervision: when the broker has been away for a set
// time, the controller commands a configured colour, once per outage; and,
// when set, when no control request has been accepted for a set time, once
// per silence. Options and the watches that tell when each is due; pure, no
// lock: the polling loop (main thread) owns the watches and feeds them the
// broker's presence (gate::BrokerSide::present) and the accepted requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "gate/colour.h"

#include <nlohmann/json_fwd.hpp>

namespace gate {

struct FailsafeOptions {
    // None: no failsafe colour.
    std::optional<Colour> colour;
    std::chrono::seconds after{60};
    // None: no watch of the control requests' silence.
    std::optional<std::chrono::seconds> after_silence;
};

// Reads "failsafe_colour" (a string, "red", "green" or "yellow" in any letter
// case), "failsafe_after_s" and "failsafe_after_silence_s" (numbers of
// seconds from 1 to 86400, a fraction dropped); a missing key or null keeps
// the default. Throws the JSON library's type error for a wrong type and
// std::out_of_range ("failsafe_colour must be red, green or yellow",
// "failsafe_after_s must be from 1 to 86400", "failsafe_after_silence_s must
// be from 1 to 86400") for a value outside its range.
FailsafeOptions read_failsafe_options(const nlohmann::json& config);

// The outages of the broker and the failsafe colour's moment in each. An
// outage begins at a pass that finds the broker not present and ends only
// once the broker has been present for kOutageEnd without a break, so that a
// connection that comes and goes never ends it. The failsafe is due once per
// outage, at the first pass that finds the broker not present once the
// outage has lasted `after`: a broker that is back stays trusted until it goes
// again, and if it goes before the outage has ended, the failsafe is due at
// once.
class OutageWatch {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kOutageEnd = std::chrono::seconds(10);

    // A watch whose outage began at `start` (the broker never came up).
    OutageWatch(Clock::duration after, Clock::time_point start);

    // Fed on every pass with the broker's presence: true when the failsafe
    // colour is due at this pass.
    bool due(Clock::time_point now, bool present);
    // The next moment at which the watch has something to do by time alone:
    // while the broker stays away, when due() becomes true (none once the
    // failsafe has come in this outage); while it is present in an outage,
    // when that outage ends; none outside an outage.
    std::optional<Clock::time_point> next_deadline() const;
    // Whether an outage lasts, as of the last due().
    bool in_outage() const { return outage_; }

  private:
    void track(Clock::time_point now, bool present);

    Clock::duration after_;
    bool outage_ = true;
    Clock::time_point outage_since_;
    bool present_ = false;
    Clock::time_point present_since_;
    bool fired_ = false;  // in this outage
};

// The silence of the control requests: due once when none has been accepted
// for `after` since the start or the last one accepted, then not again until
// one is. An outage of the broker changes nothing.
class SilenceWatch {
  public:
    using Clock = std::chrono::steady_clock;

    SilenceWatch(Clock::duration after, Clock::time_point start);

    // A request was accepted at `now`.
    void accepted(Clock::time_point now);
    // True once per silence, at the first pass at or after its end.
    bool due(Clock::time_point now);
    // When due() turns true; none once it has in this silence.
    std::optional<Clock::time_point> next_deadline() const;

  private:
    Clock::duration after_;
    Clock::time_point since_;
    bool fired_ = false;  // in this silence
};

}  // namespace gate
