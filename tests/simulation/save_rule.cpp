/*
 * Replays the state file's life from the events it is told and finds writes that are wrong, early,
 * late or not logged as due. Each acceptance joins a queue with a version and a deadline; began()
 * finds which version a write may hold, and saved() drops the queue up to it. Failures drive the
 * back-off and the lines expected, which line() ticks off and after_pass() requires. So the lines
 * of a pass must be fed before its after_pass().
 */
#include "simulation/save_rule.h"

#include <algorithm>
#include <functional>

#include "simulation/documented.h"

namespace simulation {

namespace {

const std::string kNotWritten = "state file state.json not written: ";
const std::string kWrittenAgain = "state file state.json written again";

// A record is known by its newest request: the requests before it are what
// the controller's record keeps of the broker's possible copies, which is
// its own rule's to choose.
std::size_t hash_of(const Digests& digests) {
    return std::hash<std::string>()(digests.empty() ? "" : digests.front());
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The count of disk faults is kept, since a fault may outlast the controller, and so is the
// version counter, which only ever rises.
void SaveRule::controller_started(Time now, const Digests& held) {
    unsaved_.clear();
    durable_ = hash_of(held);
    accepted_ = {durable_};
    healthy_since_ = now;
    stopping_ = false;
    writing_ = false;
    last_pass_ = now;
    failures_ = 0;
    named_.reset();
    tried_at_end_ = false;
    not_written_due_.reset();
    written_again_due_ = false;
}

void SaveRule::accepted(Time now, const Digests& remembered, bool sweep_waits) {
    if (sweep_waits) {
        // Deadlines only move later here and only earlier in first_frame(), each time for the
        // whole queue, so the oldest entry's deadline stays the earliest.
        for (Unsaved& unsaved : unsaved_) {
            unsaved.deadline = std::max(unsaved.deadline, now + allowance_);
        }
    }
    unsaved_.push_back(Unsaved{++versions_, hash_of(remembered), now + allowance_});
    accepted_.insert(unsaved_.back().list);
}

// If the same requests also stood earlier, or are on the disk already, the write may be of that
// earlier moment and cannot be called too early.
bool SaveRule::only_newest(std::size_t list) const {
    return !unsaved_.empty() && list == unsaved_.back().list && list != durable_ &&
           std::none_of(unsaved_.begin(), unsaved_.end() - 1,
                        [list](const Unsaved& u) { return u.list == list; });
}

void SaveRule::first_frame(Time now) {
    for (Unsaved& unsaved : unsaved_) {
        unsaved.deadline = std::min(unsaved.deadline, now + kSaveAfterFirstFrame);
    }
}

void SaveRule::store_fault(Time now, bool begins) {
    // Faults may overlap, so they are counted; the disk is healthy again only when the last one
    // ends.
    faults_ += begins ? 1 : -1;
    if (faults_ == 0) {
        healthy_since_ = now;
    }
}

std::optional<std::string> SaveRule::began(Time now, const Digests& written, bool frame_due) {
    writing_ = true;
    write_began_ = now;
    tried_at_end_ = tried_at_end_ || stopping_;
    const std::size_t list = hash_of(written);
    // Searched from the newest end: with red, blue and red again as versions 1, 2 and 3, a write
    // of red may hold version 3, and its completion clears all three. Versions start at 1, so 0
    // stands for no match and clears nothing.
    const auto last = std::find_if(unsaved_.rbegin(), unsaved_.rend(),
                                   [list](const Unsaved& u) { return u.list == list; });
    writing_version_ = last == unsaved_.rend() ? 0 : last->version;
    if (accepted_.count(list) == 0) {
        return "a write of requests that were not the accepted ones at any moment";
    }
    if (frame_due && !stopping_ && only_newest(list)) {
        return "a write of the newest request before the first frame of its sweep went out";
    }
    if (failures_ > 0 && !stopping_ && now + slack_ < last_failure_ + retry_delay()) {
        return "a failed write tried again " + seconds_text(now - last_failure_) +
               " after it failed, before its back-off of " + seconds_text(retry_delay());
    }
    return std::nullopt;
}

std::optional<std::string> SaveRule::saved(Time now, const Digests& written) {
    writing_ = false;
    while (!unsaved_.empty() && unsaved_.front().version <= writing_version_) {
        unsaved_.pop_front();
    }
    durable_ = hash_of(written);
    healthy_since_ = now;
    // Must be read before the count of failures is cleared, as a first-time success has no line
    // due.
    written_again_due_ = failures_ > 0;
    failures_ = 0;
    named_.reset();
    // A last pass no later than the write's start means that the loop stood still throughout the
    // write.
    if (!stopping_ && now - write_began_ > Duration(kReportPeriod) + 2 * slack_ &&
        last_pass_ <= write_began_) {
        return "no pass of the loop in the " + seconds_text(now - write_began_) +
               " that a write took";
    }
    return std::nullopt;
}

std::optional<std::string> SaveRule::failed(Time now, const std::string& reason) {
    writing_ = false;
    ++failures_;
    last_failure_ = now;
    // With no reason named yet the comparison is unequal, so a first failure is always due a line.
    // Reasons A, A, B, A make lines due at the first, third and fourth failure.
    if (named_ != reason) {
        named_ = reason;
        not_written_due_ = reason;
    }
    return std::nullopt;
}

std::optional<std::string> SaveRule::waited() const {
    if (stopping_) {
        return std::nullopt;
    }
    return "the polling loop waited for the state file's disk before its orderly end";
}

std::optional<std::string> SaveRule::line(const std::string& text) {
    if (starts_with(text, kNotWritten)) {
        if (not_written_due_ != text.substr(kNotWritten.size())) {
            return "\"" + text + "\" with no failure of a reason not named yet";
        }
        not_written_due_.reset();
    } else if (text == kWrittenAgain) {
        if (!written_again_due_) {
            return "\"" + text + "\" with no completed write after failures";
        }
        written_again_due_ = false;
    }
    return std::nullopt;
}

std::optional<std::string> SaveRule::after_pass(Time now) {
    last_pass_ = now;
    if (not_written_due_) {
        return "no line for a failed write: " + *not_written_due_;
    }
    if (written_again_due_) {
        return "no line for a completed write after failures";
    }
    if (failures_ > 0 && !writing_ && now > last_failure_ + retry_delay() + slack_) {
        return "a write that failed " + seconds_text(now - last_failure_) +
               " ago is not tried again, its back-off being " + seconds_text(retry_delay());
    }
    if (healthy() && !unsaved_.empty()) {
        // Only the oldest entry needs a look, its deadline being the earliest. A disk just healthy
        // again gets its full time even when that deadline passed during the fault.
        const Time due = std::max(unsaved_.front().deadline, healthy_since_ + kSaveAfterFirstFrame);
        if (now > due) {
            return "a request accepted is not on the disk " + seconds_text(now - due) +
                   " after it was due there";
        }
    }
    return std::nullopt;
}

// After the n-th failure in a row: 1 s, doubling, at most 30 s.
Duration SaveRule::retry_delay() const {
    // The sixth failure in a row would give 32 s and is cut to 30 s; the loop stops there, so a
    // long row of failures cannot overflow the delay.
    Duration delay = kFirstSaveRetryDelay;
    for (int i = 1; i < failures_ && delay < Duration(kLongestSaveRetryDelay); ++i) {
        delay *= 2;
    }
    return std::min(delay, Duration(kLongestSaveRetryDelay));
}

}  // namespace simulation
