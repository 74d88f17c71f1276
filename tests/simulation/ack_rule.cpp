/*
 * Decides whether a gate's "acknowledged" message is borne out by the status replies recorded
 * before it, comparing the reply's time with those of the start, the skip and the command.
 */
#include "simulation/ack_rule.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "simulation/orders.h"

namespace simulation {

namespace {

// A missing entry becomes the earliest time there is, so an event that never happened loses each
// comparison.
template <class Key>
Time at_or_never(const std::map<Key, Time>& times, const Key& key) {
    const auto found = times.find(key);
    return found == times.end() ? Time::min() : found->second;
}

}  // namespace

std::optional<std::string> AckRule::published(int address, const std::string& text) const {
    if (text.empty()) {
        return std::nullopt;  // the message cleared
    }
    const nlohmann::json view = nlohmann::json::parse(text);
    if (view.at("acknowledged") != true || !view.at("commanded").is_string()) {
        return std::nullopt;
    }
    const int colour = OrderModel::colour(view.at("commanded").get<std::string>());
    const Time replied =
        at_or_never(replied_at_, std::make_pair(address, static_cast<unsigned>(colour)));
    const Time commanded = at_or_never(commanded_at_, colour);
    // With a taking time of 10 ms, a reply at 95 ms still counts for a colour commanded at 100 ms.
    // The start and the skip get no such allowance.
    if (replied >= std::max(since_, at_or_never(skipped_at_, address)) &&
        (commanded == Time::min() || replied + taking_ >= commanded)) {
        return std::nullopt;
    }
    return "gate " + std::to_string(address) + "'s message says it acknowledged " +
           OrderModel::colour_text(colour) +
           ", and no status reply of that gate has answered a frame of that colour since it was "
           "commanded, the gate skipped or the controller started: " +
           text;
}

}  // namespace simulation
