// gate::StateSaver: the service's state store (gate/environment.h), the state
// file (gate/state_file.h) written on a thread of its own, so that the
// polling loop never waits for the disk. An offered record is written at
// once, or, while the back-off of a failed write runs (gate/save_retry.h),
// at the retry that is due; every write takes the newest record offered, and
// a failed one is kept to be tried again unless a newer one has come. The
// state file's lines are written as SaveRetry decides, by the saver thread.
//
// Owns the state file, the record offered and not written yet, the retry
// schedule and the saver thread, which the constructor starts and the
// destructor ends (a record not written by then is dropped: the polling loop
// finishes before the controller goes).
//
// Threads: load, offer and finish come from the polling loop's thread (the
// main thread), never under the controller's exclusion; the saver thread
// serialises the record, writes it and writes the lines. The saver's lock,
// mutex_, is held only to hand a record over or take it, and around the
// waits on changed_: no call out, no line and no other lock under it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>

#include "gate/environment.h"
#include "gate/save_retry.h"
#include "gate/state_file.h"
#include "tools/mutex.h"
#include "tools/thread_annotations.h"

namespace gate {

class StateSaver : public StateStore {
  public:
    explicit StateSaver(std::string path);
    ~StateSaver() override;

    StateSaver(const StateSaver&) = delete;
    StateSaver& operator=(const StateSaver&) = delete;

    RequestHistory load() override;
    void offer(RequestHistory record) override EXCLUDES(mutex_);
    void finish() override EXCLUDES(mutex_);
    bool failing() const override { return failing_; }

  private:
    // The saver thread: waits for a record that is due, writes it, again.
    void run() EXCLUDES(mutex_);
    // Writes `record`; a failed one goes back to be tried again.
    void write(RequestHistory record) EXCLUDES(mutex_);

    // Constant after construction.
    StateFile file_;

    // The saver thread's alone.
    SaveRetry retry_;

    // The saver's lock, and what it guards.
    tools::Mutex mutex_;
    // Signalled at an offer, a finish asked or done, and the end.
    std::condition_variable changed_;
    std::optional<RequestHistory> pending_ GUARDED_BY(mutex_);
    unsigned long finishes_asked_ GUARDED_BY(mutex_) = 0;
    unsigned long finishes_done_ GUARDED_BY(mutex_) = 0;
    bool ending_ GUARDED_BY(mutex_) = false;

    // Written by the saver thread after each write; any thread reads it.
    std::atomic<bool> failing_{false};

    // Started last, once everything it uses is there.
    std::thread thread_;
};

}  // namespace gate
