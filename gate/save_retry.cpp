#include "gate/save_retry.h"

#include <algorithm>

namespace gate {

SaveRetry::Line SaveRetry::failed(Clock::time_point now, const std::string& reason) {
    retry_at_ = now + next_delay_;
    next_delay_ = std::min(next_delay_ * 2, kLongestDelay);
    if (said_ == reason) {
        return Line::kNone;
    }
    said_ = reason;
    return Line::kNotWritten;
}

SaveRetry::Line SaveRetry::succeeded() {
    const bool after_failures = retry_at_.has_value();
    retry_at_.reset();
    next_delay_ = kFirstDelay;
    said_.reset();
    return after_failures ? Line::kWrittenAgain : Line::kNone;
}

}  // namespace gate
