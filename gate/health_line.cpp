/*
 * Takes stock of the gates and words the result as one line. gates_health() asks the queue about
 * each gate of the map, and health_line() turns the resulting Health into text. Between the two
 * the caller sets broker_connected, which otherwise stays false and reads "not connected".
 */
#include "gate/health_line.h"

#include <set>

namespace gate {

namespace {

constexpr std::size_t kSkippedNamed = 5;

// The order of the tests matters: a skipped gate does not count even with a command pending, and a
// pending one is judged by its past acknowledgements before its present view is looked at.
bool counts_as_acknowledged(const CommandQueue& queue, const std::set<int>& pending, int id) {
    if (queue.skipped(id)) {
        return false;
    }
    if (pending.count(id) != 0) {
        return queue.acknowledged_once(id);
    }
    const auto view = queue.gates().find(id);
    // A gate the queue has no view of is not counted.
    return view != queue.gates().end() && view->second.acknowledged;
}

// With seven gates skipped, five are named and " and 2 more" follows. The caller makes sure that
// the list is not empty.
std::string skipped_text(const std::vector<SkippedGate>& skipped) {
    std::string text = "; skipped: ";
    for (std::size_t i = 0; i < skipped.size() && i < kSkippedNamed; ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(skipped[i].id) +
                (skipped[i].refusing ? " (refuses)" : " (silent)");
    }
    if (skipped.size() > kSkippedNamed) {
        text += " and " + std::to_string(skipped.size() - kSkippedNamed) + " more";
    }
    return text;
}

}  // namespace

Health gates_health(const CommandQueue& queue, const std::map<int, std::string>& gates,
                    bool bus_open) {
    std::set<int> pending;
    for (const GateCommand& command : queue.pending()) {
        pending.insert(command.id);
    }
    Health health;
    health.gates = gates.size();
    health.bus_open = bus_open;
    // The map runs in ascending id, which gives `skipped` its order.
    for (const auto& gate : gates) {
        const int id = gate.first;
        if (queue.skipped(id)) {
            health.skipped.push_back({id, queue.skipped_for_refusing(id)});
        }
        // A lost bus keeps the count at 0, while the skipped gates are still listed.
        if (bus_open && counts_as_acknowledged(queue, pending, id)) {
            ++health.acknowledged;
        }
    }
    return health;
}

std::string health_line(const Health& health) {
    std::string text = std::to_string(health.acknowledged) + "/" + std::to_string(health.gates) +
                       " gates acknowledged, bus " + (health.bus_open ? "open" : "lost") +
                       ", broker " + (health.broker_connected ? "connected" : "not connected");
    if (!health.skipped.empty()) {
        text += skipped_text(health.skipped);
    }
    return text;
}

}  // namespace gate
