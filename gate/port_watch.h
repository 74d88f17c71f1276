// The bus device's loss and the back-off of the attempts to open it again.
// Used by the polling loop (main thread); no lock.
#pragma once

#include "gate/clock.h"

namespace gate {

// Whether a failed read or write with `error` (an errno value) means that the
// device is gone.
bool device_gone(int error);

// When to try opening the device again: 1 s after it was lost, then each
// wait twice the one before, up to 30 s.
class ReopenSchedule {
  public:
    static constexpr Clock::duration kFirstDelay = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestDelay = std::chrono::seconds(30);

    // The device went away (or never opened) at `now`.
    void lost(Clock::time_point now);
    bool due(Clock::time_point now) const { return now >= next_try_; }
    Clock::time_point next_try() const { return next_try_; }
    // An attempt at `now` failed.
    void failed(Clock::time_point now);

  private:
    Clock::duration delay_ = kFirstDelay;
    Clock::time_point next_try_{};
};

}  // namespace gate
