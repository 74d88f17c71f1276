// gate::SaveRetry: when a failed save of the state file is tried again, and
// which of the state file's lines a save's outcome calls for. A failed save
// is tried again 1 s after the failure, the wait doubling at each failure in
// a row up to 30 s, until a save succeeds. "state file PATH not written:
// REASON" is called for once per reason: again only when the reason changes,
// or after a success; a success after failures calls for "state file PATH
// written again".
//
// Pure: the outcomes come in with their moments, the decisions go out; no
// clock of its own, no I/O, no lock. Owned by one state saver and used by
// its one thread.
#pragma once

#include <optional>
#include <string>

#include "gate/clock.h"

namespace gate {

class SaveRetry {
  public:
    static constexpr Clock::duration kFirstDelay = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestDelay = std::chrono::seconds(30);

    // The line an outcome calls for.
    enum class Line {
        kNone,
        kNotWritten,    // "state file PATH not written: REASON"
        kWrittenAgain,  // "state file PATH written again"
    };

    // A save failed at `now` for `reason`: the next try is due at
    // retry_at().
    Line failed(Clock::time_point now, const std::string& reason);
    // A save succeeded: no try is due any more.
    Line succeeded();

    // When the next try of a failed save is due; none while the last save
    // succeeded (or none was made).
    std::optional<Clock::time_point> retry_at() const { return retry_at_; }
    // Whether a save would come before the try that is due: the back-off of
    // a failure is running at `now`.
    bool backing_off(Clock::time_point now) const { return retry_at_ && now < *retry_at_; }

  private:
    std::optional<Clock::time_point> retry_at_;
    Clock::duration next_delay_ = kFirstDelay;
    // The reason whose line was written last, since the last success.
    std::optional<std::string> said_;
};

}  // namespace gate
