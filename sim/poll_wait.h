// The one wait of the simulator's loop: until a descriptor is ready, a
// deadline comes, or a signal arrives. Any thread.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstddef>
#include <optional>

#include "sim/clock.h"

namespace gatesim {

enum class Wake { kReady, kDue, kSignal, kFailed };

// ppoll on `fds` (entries with a negative fd are left out) until one of them
// is ready (kReady, revents set), `until` has come (no limit without it), or a
// signal arrives; `mask` is the signal mask in force while waiting. kFailed
// (errno set) when ppoll fails.
Wake wait_for(pollfd* fds, std::size_t count, std::optional<TimePoint> until, const sigset_t& mask);

}  // namespace gatesim
