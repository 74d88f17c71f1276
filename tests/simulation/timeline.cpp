/*
 * Keeps pending actions in a heap ordered by time, then by scheduling number.
 */
#include "simulation/timeline.h"

#include <algorithm>

namespace simulation {

void Timeline::at(Time when, std::function<void()> action) {
    // A time already past is raised to now_, so the clock never runs backwards.
    entries_.push_back(Entry{std::max(when, now_), scheduled_++, std::move(action)});
    std::push_heap(entries_.begin(), entries_.end(), later);
}

std::optional<Time> Timeline::next() const {
    if (entries_.empty()) {
        return std::nullopt;
    }
    return entries_.front().when;
}

void Timeline::run_until(Time until, const std::function<bool()>& halt) {
    while (!entries_.empty() && entries_.front().when <= until) {
        std::pop_heap(entries_.begin(), entries_.end(), later);
        // Taken out of the heap before it runs, because the action may call at() and change
        // entries_.
        Entry entry = std::move(entries_.back());
        entries_.pop_back();
        now_ = entry.when;
        entry.action();
        if (halt()) {
            return;
        }
    }
    now_ = std::max(now_, until);
}

}  // namespace simulation
