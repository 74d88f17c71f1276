/*
 * Tracks, for each gate, the counts that its messages still have to show and the last message
 * sent. skipped() and reply_settled() raise the counts through count(), published() checks a
 * message and strikes off what it shows, and overdue() finds counts left waiting too long.
 * broker_up() and broker_down() decide when the waiting time runs.
 */
#include "simulation/view_rule.h"

#include <cctype>

namespace simulation {

namespace {

using std::chrono::milliseconds;

constexpr Duration kMemberGap = milliseconds(100);
constexpr Duration kCountersGap = std::chrono::seconds(1);
const char* const kCounters[] = {"timeouts", "refusals", "crc_errors", "skips"};

// Where the value of member `name` begins in a compact message; npos for none.
std::size_t value_at(const std::string& text, const char* name) {
    // The quotes and colon keep a name from matching inside a longer one; a space after the colon
    // would not match.
    const std::string tag = "\"" + std::string(name) + "\":";
    const std::size_t at = text.find(tag);
    return at == std::string::npos ? at : at + tag.size();
}

// The number that member `name` holds; none without one.
std::optional<unsigned long> counter(const std::string& text, const char* name) {
    const std::size_t at = value_at(text, name);
    // Without a leading digit stoul() could throw or accept a sign, so such a value counts as
    // missing.
    if (at == std::string::npos || at >= text.size() || std::isdigit(text[at]) == 0) {
        return std::nullopt;
    }
    return std::stoul(text.substr(at));
}

// The message with its counters' values left out.
std::string without_counters(std::string text) {
    for (const char* name : kCounters) {
        const std::size_t at = value_at(text, name);
        if (at != std::string::npos) {
            // Turns "skips":12, into "skips":, so that messages differing only in counts compare
            // equal. If digits run to the end of the text, the rest is erased.
            text.erase(at, text.find_first_not_of("0123456789", at) - at);
        }
    }
    return text;
}

}  // namespace

void ViewRule::controller_started() {
    skips_.clear();
    refusals_.clear();
    refusal_.reset();
    last_.clear();
}

void ViewRule::broker_up(Time now) {
    up_ = true;
    // Pacing holds within one connection, so the first message after connecting has no
    // predecessor.
    last_.clear();
    for (auto* counters : {&skips_, &refusals_}) {
        for (auto& gate : *counters) {
            // What came while it was down is due from now on.
            auto& unshown = gate.second.unshown;
            if (!unshown.empty()) {
                // Counts 3, 4 and 5 waiting become the single count 5, due from now: the earlier
                // ones need not be shown separately.
                unshown = {{now, unshown.back().second}};
            }
        }
    }
}

void ViewRule::count(Time now, Counter& counter) {
    ++counter.value;
    // If a message already showed 3, the count reaching 3 afterwards leaves nothing to wait for.
    if (counter.value <= counter.shown) {
        return;  // the wire showed it after the controller had published it
    }
    if (!up_ && !counter.unshown.empty()) {
        counter.unshown.back().second = counter.value;  // due once it is up
        return;
    }
    counter.unshown.emplace_back(now, counter.value);
}

void ViewRule::skipped(Time now, int address) {
    count(now, skips_[address]);
}

void ViewRule::reply_settled(Time now, int address, bool taken) {
    if (refusal_ == address && taken) {
        count(now, refusals_[address]);
    }
    // Cleared whatever the outcome, so a refusal is counted at most once.
    refusal_.reset();
}

void ViewRule::shown(Counter& counter, unsigned long value) {
    counter.shown = value;
    // Counts only rise, so a message showing 5 also settles a waiting 3 and 4.
    while (!counter.unshown.empty() && counter.unshown.front().second <= value) {
        counter.unshown.pop_front();
    }
}

std::optional<std::string> ViewRule::published(Time now, int address, const std::string& text) {
    if (text.empty()) {
        return std::nullopt;  // cleared at the end
    }
    const auto name = [&] { return "gate " + std::to_string(address) + "'s message " + text; };
    const std::optional<unsigned long> skips = counter(text, "skips");
    const std::optional<unsigned long> refusals = counter(text, "refusals");
    if (!skips || !refusals) {
        return name() + " lacks its counters";
    }
    std::string state = without_counters(text);
    // Must come before last_ is overwritten below, since paced() measures against the previous
    // message.
    std::optional<std::string> breach = paced(now, address, state);
    if (breach) {
        breach = name() + *breach;
    } else if (*skips > skips_[address].value) {
        breach = name() + " shows " + std::to_string(*skips) + " skips, the controller wrote " +
                 std::to_string(skips_[address].value);
    }
    last_[address] = Sent{now, std::move(state)};
    shown(skips_[address], *skips);
    shown(refusals_[address], *refusals);
    return breach;
}

// What the pace of messages broke, if anything, for one whose members
// other than its counters are `state`.
std::optional<std::string> ViewRule::paced(Time now, int address, const std::string& state) const {
    const auto last = last_.find(address);
    if (last == last_.end()) {
        return std::nullopt;
    }
    // Also true for an exact repeat. At 400 ms after the last message, a changed state passes
    // while a counters-only change is a breach.
    const bool counters_only = state == last->second.state;
    const Duration gap = counters_only ? kCountersGap : kMemberGap;
    if (now - last->second.at >= gap) {
        return std::nullopt;
    }
    return " came " + seconds_text(now - last->second.at) + " after the one before, " +
           (counters_only ? "which differs only in counters: " : "") + last->second.state;
}

std::optional<std::string> ViewRule::overdue(Time now) const {
    if (!up_) {
        return std::nullopt;
    }
    // With a slack of 5 ms the bound is 1.02 s.
    const Duration bound = kCountersGap + 2 * slack_ + milliseconds(10);
    const struct {
        const char* name;
        const std::map<int, Counter>& counters;
    } kinds[] = {{"skips", skips_}, {"refusals", refusals_}};
    for (const auto& kind : kinds) {
        for (const auto& gate : kind.counters) {
            const auto& unshown = gate.second.unshown;
            // The front is the oldest count, so no later one can be overdue if it is not.
            if (!unshown.empty() && now - unshown.front().first > bound) {
                return "gate " + std::to_string(gate.first) + "'s " + kind.name + " of " +
                       std::to_string(unshown.front().second) + ", reached " +
                       seconds_text(now - unshown.front().first) + " before, not published";
            }
        }
    }
    return std::nullopt;
}

}  // namespace simulation
