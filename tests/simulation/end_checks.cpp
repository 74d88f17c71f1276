// The checks at the end of a run: the bound, the report, the per-gate
// messages and the status line against the gates.
#include <set>

#include <nlohmann/json.hpp>

#include "sim/gate_bank.h"
#include "simulation/checker.h"

namespace simulation {

namespace {

// The status codes of a gate commanded `colour`: moving, then settled.
std::set<unsigned> codes_for(int colour) {
    // The codes come from a bank of this function's own, so nothing the simulated gates did can
    // reach them. The same value is written twice because the second reply can differ from the
    // first.
    gatesim::GateBank bank;
    const auto value = static_cast<std::uint16_t>(colour);
    return {bank.command(1, value), bank.command(1, value)};
}

}  // namespace

// Without refreshes nothing repeats the colour to a gate that lost it after its sweep began, so no
// colour can be demanded of it. The comparison is strict: with a last sweep at 100 s, a gate
// switched off at 100 s is still checked, one at 101 s is not.
bool Checker::exempt(int address) const {
    const auto off = powered_off_at_.find(address);
    return settings_.refresh_s == 0 && off != powered_off_at_.end() && off->second > last_sweep_;
}

// The bound comes first because only the first failure is kept: a gate with the wrong colour is
// then reported as such, not as a message that disagrees with it.
void Checker::finish(Time now, const EndState& state) {
    check_bound(now, state);
    check_report(now);
    check_views(now, state);
    const std::string count = std::to_string(settings_.gates.size());
    // The whole text is compared, and exempt gates are counted too: with three gates it must begin
    // "3/3".
    const std::string status =
        count + "/" + count + " gates acknowledged, bus open, broker connected";
    if (state.status_line != status) {
        fail(now, "views",
             "the status line is \"" + state.status_line + "\", not \"" + status + "\"");
    }
}

void Checker::check_bound(Time now, const EndState& state) {
    for (const auto& gate : settings_.gates) {
        const int address = gate.first;
        if (exempt(address)) {
            continue;
        }
        // Both maps need an entry for every configured gate, since at() throws without one.
        const unsigned held = state.held.at(address);
        const std::optional<Time>& since = holds_since_.at(address);
        // A gate with no time set fails even if its value matches.
        if (held != static_cast<unsigned>(colour_) || !since) {
            fail(now, "bound",
                 "gate " + std::to_string(address) + " holds " +
                     OrderModel::colour_text(static_cast<int>(held)) + " at the end while " +
                     OrderModel::colour_text(colour_) + " is commanded");
        } else if (*since > settled_by_) {
            // Reached only with the right colour held and its time known; a gate that took it
            // exactly at settled_by_ passes.
            fail(now, "bound",
                 "gate " + std::to_string(address) + " holds " +
                     OrderModel::colour_text(static_cast<int>(held)) + " only from " +
                     seconds_text(*since - start_) + " after the start on, past " + "the bound " +
                     seconds_text(settled_by_ - start_));
        }
    }
}

// The last report against the replies, where refreshes keep them coming
// after the faults.
void Checker::check_report(Time now) {
    // A report is required even with refreshes off; only the comparison of its code below depends
    // on them.
    if (!last_report_) {
        fail(now, "views", "no status report");
        return;
    }
    if (settings_.refresh_s == 0) {
        return;
    }
    if (last_report_->relay_codes.count(last_report_->relay_code) == 0) {
        fail(now, "views",
             "the last report's relay code is " + std::to_string(last_report_->relay_code) +
                 ", the last reply read carried " +
                 std::to_string(*last_report_->relay_codes.rbegin()) + ": " + last_report_->text);
    }
}

void Checker::check_views(Time now, const EndState& state) {
    if (!settings_.gate_status_topic) {
        return;
    }
    const std::set<unsigned> codes = codes_for(colour_);
    for (const auto& gate : settings_.gates) {
        const int address = gate.first;
        if (exempt(address)) {
            continue;
        }
        const std::string name = "gate " + std::to_string(address);
        const auto& retained = state.views.at(address);
        // An empty payload counts as none, since MQTT uses one to clear a retained message.
        if (!retained || retained->empty()) {
            fail(now, "views", name + " has no retained status message");
            continue;
        }
        const std::string text(retained->begin(), retained->end());
        const nlohmann::json view = nlohmann::json::parse(text);
        const unsigned code = view.at("status_code").get<unsigned>();
        // With refreshes the message must carry the gate's very last code. Without them the moving
        // code is accepted as well as the settled one, because no later reply need come to replace
        // it.
        const bool code_agrees =
            settings_.refresh_s > 0 ? code == state.last_codes.at(address) : codes.count(code) != 0;
        if (view.at("commanded") != OrderModel::colour_text(colour_) ||
            view.at("acknowledged") != true || view.at("answering") != true || !code_agrees) {
            // A gate without an entry in last_codes is shown with status 0, so that building this
            // text does not throw.
            fail(now, "views",
                 name + "'s message " + text + " disagrees with the gate, which holds " +
                     OrderModel::colour_text(static_cast<int>(state.held.at(address))) +
                     " and last reported status " +
                     std::to_string(
                         state.last_codes.count(address) != 0 ? state.last_codes.at(address) : 0));
        }
    }
}

}  // namespace simulation
