// simulation::SaveRule: the state file, as the simulated disk sees it
// written, with the documented waits (documented.h):
// - every write's newest request is the newest accepted at some moment of
//   the controller's (never one that was not); the newest ones not before
//   the first frame of their sweep (the checker says while that is due);
// - while the disk is healthy (no fault of it under way, no failure since
//   the last completed write, no write under way), the newest accepted
//   request is on it within kSaveAfterFirstFrame of its sweep's first frame
//   (or of the bus device's loss), and within `allowance` of its acceptance
//   however the sweep goes (of the acceptance of a later request whose sweep
//   has a first frame to send, which the save may wait for), counted from
//   the moment the disk became healthy at the latest;
// - a failed write is tried again after the back-off, 1 s doubling to 30 s
//   at each failure in a row, no sooner and no later than `slack` past it,
//   until one succeeds; at the orderly end once more, whatever the back-off;
// - the loop never waits for the disk before its orderly end, and its passes
//   go on while a slow write is under way (the report's period at most
//   between two);
// - "state file state.json not written: REASON" comes with a failure whose
//   reason is not the one named last since the last completed write, and
//   with no other; "state file state.json written again" with the first
//   completed write after failures, and with no other.
// Each check gives what it found broken, if anything. Owned by the checker;
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "simulation/scenario.h"

namespace simulation {

using Digests = std::deque<std::string>;

class SaveRule {
  public:
    SaveRule(Duration allowance, Duration slack) : allowance_(allowance), slack_(slack) {}

    // A controller starts at `now` on the disk's `held` requests.
    void controller_started(Time now, const Digests& held);
    // Its orderly end begins.
    void stopping() { stopping_ = true; }
    // A request was accepted at `now`: `remembered` begins with it;
    // `sweep_waits`: its colour's sweep has a first frame to send, which the
    // save of every request not on the disk yet may now wait for.
    void accepted(Time now, const Digests& remembered, bool sweep_waits);
    // The first frame of the newest request's sweep went out at `now`, or
    // the bus device went, so that none can.
    void first_frame(Time now);
    // A fault of the disk begins or ends.
    void store_fault(Time now, bool begins);

    // The disk's side: a write of `written` begins (`frame_due`: the newest
    // request's first frame is due), completes, or fails for `reason`.
    std::optional<std::string> began(Time now, const Digests& written, bool frame_due);
    std::optional<std::string> saved(Time now, const Digests& written);
    std::optional<std::string> failed(Time now, const std::string& reason);
    // The controller waits for the disk.
    std::optional<std::string> waited() const;
    // One of the controller's lines.
    std::optional<std::string> line(const std::string& text);
    std::optional<std::string> after_pass(Time now);
    // At an orderly end: whether the disk may lack what was accepted, its
    // last try having failed.
    bool last_try_failed() const { return failures_ > 0 && tried_at_end_; }

  private:
    struct Unsaved {
        std::uint64_t version;  // counts the acceptances
        std::size_t list;       // the hash of the requests remembered
        Time deadline;
    };

    Duration retry_delay() const;
    // Whether `list` is the requests as they stand now, and as they stood at
    // no other moment since the last completed write.
    bool only_newest(std::size_t list) const;
    bool healthy() const { return faults_ == 0 && failures_ == 0 && !writing_; }

    const Duration allowance_;
    const Duration slack_;
    // Since the last completed write, the oldest first.
    std::deque<Unsaved> unsaved_;
    std::size_t durable_ = 0;  // the hash of what the disk holds
    // The hashes of the requests as they stood at every moment of the
    // controller's, and as it found them.
    std::set<std::size_t> accepted_;
    int faults_ = 0;
    Time healthy_since_{};
    bool stopping_ = false;
    std::uint64_t versions_ = 0;
    bool writing_ = false;
    Time write_began_{};
    // The last version that the write under way may hold: the same requests
    // may have stood at several moments, up to its start.
    std::uint64_t writing_version_ = 0;
    Time last_pass_{};
    // Failed writes in a row, the last one's moment, and the reason named.
    int failures_ = 0;
    Time last_failure_{};
    std::optional<std::string> named_;
    bool tried_at_end_ = false;
    // The lines due and not seen yet.
    std::optional<std::string> not_written_due_;
    bool written_again_due_ = false;
};

}  // namespace simulation
