// The colour for lost supervision: when the broker connection has been down
// for a set time, the controller commands a configured colour, once per
// outage. Options and the watch that tells when it is due; pure, no lock: the
// polling loop (main thread) owns its watch.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace gate {

struct FailsafeOptions {
    // "red", "green" or "yellow" in lower case; empty: no failsafe colour.
    std::string colour;
    std::chrono::seconds after{60};
};

// Reads "failsafe_colour" (a string, "red", "green" or "yellow" in any letter
// case) and "failsafe_after_s" (a number of seconds from 1 to 86400, a
// fraction dropped); a missing key or null keeps the default. Throws the JSON
// library's type error for a wrong type and std::out_of_range ("failsafe_colour
// must be red, green or yellow", "failsafe_after_s must be from 1 to 86400")
// for a value outside its range.
FailsafeOptions read_failsafe_options(const nlohmann::json& config);

class FailsafeWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // A watch whose connection has been down since `start` (it never came up).
    FailsafeWatch(Clock::duration after, Clock::time_point start);

    // Fed on every pass with the connection's state: true once per outage, at
    // the first pass at which the connection has been down for `after`. A pass
    // that sees it connected ends the outage.
    bool due(Clock::time_point now, bool connected);
    // When due() is next true if the connection stays down; none once it
    // fired in this outage, or while connected.
    std::optional<Clock::time_point> next_due() const;

  private:
    Clock::duration after_;
    bool down_ = true;
    Clock::time_point down_since_;
    bool fired_ = false;
};

}  // namespace gate
