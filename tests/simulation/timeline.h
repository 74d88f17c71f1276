// simulation::Timeline: the simulated time of one run and what is to happen
// in it. Actions run in the order of their times, actions of one time in the
// order they were scheduled; an action may schedule more. The world's parts
// schedule on it; the world's clock moves it on. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "simulation/scenario.h"

namespace simulation {

class Timeline {
  public:
    explicit Timeline(Time start) : now_(start) {}

    Time now() const { return now_; }
    // `action` at `when`; at once (the next time the timeline runs) when that
    // is already past.
    void at(Time when, std::function<void()> action);
    void after(Duration wait, std::function<void()> action) { at(now_ + wait, std::move(action)); }
    // The time of the next action; none when nothing is scheduled.
    std::optional<Time> next() const;
    // Runs every action due by `until` and leaves the time at `until`, unless
    // `halt` becomes true after an action: then the time is that action's.
    void run_until(Time until, const std::function<bool()>& halt);

  private:
    struct Entry {
        Time when;
        std::uint64_t order;
        std::function<void()> action;
    };
    static bool later(const Entry& a, const Entry& b) {
        return a.when != b.when ? a.when > b.when : a.order > b.order;
    }

    Time now_;
    std::uint64_t scheduled_ = 0;
    std::vector<Entry> entries_;  // a heap, the earliest first
};

}  // namespace simulation
