/*
 * Turns an absolute deadline into the relative timeout of one ppoll call and names its outcome.
 */
#include "sim/poll_wait.h"

#include <algorithm>
#include <cerrno>

namespace gatesim {

namespace {

// A deadline already past gives zero, since ppoll refuses a negative timeout. 1.5 s left becomes 1
// s and 500000000 ns.
timespec time_left(TimePoint until) {
    const auto left = std::max(Duration::zero(), until - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
}

}  // namespace

Wake wait_for(pollfd* fds, std::size_t count, std::optional<TimePoint> until,
              const sigset_t& mask) {
    timespec left{};
    if (until) {
        left = time_left(*until);
    }
    // A null timeout waits without limit.
    const int n = ::ppoll(fds, count, until ? &left : nullptr, &mask);
    if (n > 0) {
        return Wake::kReady;
    }
    if (n == 0) {
        return Wake::kDue;
    }
    return errno == EINTR ? Wake::kSignal : Wake::kFailed;
}

}  // namespace gatesim
