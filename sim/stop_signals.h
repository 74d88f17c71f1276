// SIGINT and SIGTERM end the simulator cleanly. Both stay blocked except while
// the loop waits in ppoll, which unblocks them atomically: a signal that comes
// while the loop is busy is not lost but ends the next wait at once.
// Construct on the main thread before the loop; there is one at a time.
#pragma once

#include <signal.h>

namespace gatesim {

class StopSignals {
  public:
    // Blocks both signals and installs their handler.
    StopSignals();
    // Restores the handlers and the signal mask from before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool requested() const;

    // The signal mask to wait with: the one from before, less these two.
    const sigset_t& wait_mask() const { return wait_mask_; }

  private:
    sigset_t previous_mask_;
    sigset_t wait_mask_;
    struct sigaction previous_int_;
    struct sigaction previous_term_;
};

}  // namespace gatesim
