// simulation::SimStore: the disk of the state file and the state store that
// the controller writes it through (gate/environment.h), on simulated time.
// It does what the service's saver thread does, with the same retry schedule
// and lines (gate::SaveRetry, gate::tell_save): an offered record is written
// at once unless a write is under way or a failure's back-off runs, a failed
// one is tried again when its retry is due, each write takes the newest
// record offered. The disk fails as disks do, as the scenario's faults say:
// out of space or read-only (a write fails at once with that errno's text),
// or slow (a write completes its fsync time later on the timeline, while the
// loop goes on). What the disk durably holds is the text of the last write
// that completed. A finish at the orderly end completes a write under way and
// makes the last try at once: the loop's wait takes no simulated time.
//
// Owned by the world; everything on the run's one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "gate/environment.h"
#include "gate/save_retry.h"
#include "simulation/checker.h"
#include "simulation/timeline.h"

namespace simulation {

class SimStore : public gate::StateStore {
  public:
    SimStore(Timeline& timeline, Checker& checker) : timeline_(timeline), checker_(checker) {}

    // The disk's faults.
    void begin(const StoreFault& fault);
    void end(const StoreFault& fault);
    // A new controller (a new process) uses the store: its saver starts
    // afresh on what the disk holds.
    void controller_started();
    // The running controller is killed: a write under way never completes,
    // and nothing of its end reaches the disk.
    void killed();
    // The text of the last completed write; empty before any.
    const std::string& durable() const { return durable_; }

    gate::RequestHistory load() override;
    void offer(gate::RequestHistory record) override;
    void finish() override;
    bool failing() const override { return retry_.retry_at().has_value(); }

  private:
    struct Write {
        std::uint64_t id;
        std::string text;
    };

    // Starts the write of the record offered when nothing holds it back.
    void try_write();
    // Writes the record offered now; while finishing, a slow write
    // completes at once.
    void start_write();
    void complete(std::uint64_t id);
    void failed(gate::RequestHistory record, const std::string& reason);
    // An action of this controller's saver on the timeline, dropped once
    // that controller is gone.
    void later(Time when, std::function<void()> action);

    Timeline& timeline_;
    Checker& checker_;
    std::string durable_;
    int no_space_ = 0;  // faults under way
    int read_only_ = 0;
    std::multiset<Duration> fsync_times_;
    // The running controller's saver.
    std::uint64_t controller_ = 0;
    bool dead_ = false;
    gate::SaveRetry retry_;
    std::optional<gate::RequestHistory> pending_;
    std::optional<Write> under_way_;
    std::uint64_t writes_ = 0;
    bool finishing_ = false;
};

}  // namespace simulation
