// The per-gate status messages: one retained JSON object per gate on
// "<gate_status_topic>/<id>", sent when what is shown of the gate changes, at
// most one message per gate per 100 ms (the last state always sent), and for
// every gate after each accepted broker connection.
//
// GateStatusFeed decides what to send when; the controller's polling loop
// owns one, feeds it the changes it takes from the command queue and
// publishes what it hands out, outside the controller's exclusion. Main
// thread only; no lock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gate/clock.h"
#include "gate/command_queue.h"

namespace gate {

// The message of gate `id`, serialised with dump() (compact, members in the
// library's order): "self_id", "id", "commanded", "acknowledged", "answering",
// "status_code", "status_text", "timeouts", "refusals", "crc_errors", "skips".
std::string gate_status_json(const std::string& self_id, int id, const GateView& view);

class GateStatusFeed {
  public:
    static constexpr Clock::duration kShortestGap = std::chrono::milliseconds(100);

    // The views of gates that changed at `now`.
    void changed(const std::map<int, GateView>& views);
    // Every gate is to be sent again (a new connection), with these views.
    void everything(const std::map<int, GateView>& views);
    // The gates whose message is due at `now`, with the view to send; each is
    // then counted as sent at `now`.
    std::vector<std::pair<int, GateView>> due(Clock::time_point now);
    // The earliest moment at which a waiting gate's message is due; none
    // while none waits.
    std::optional<Clock::time_point> next_due() const;

  private:
    std::map<int, GateView> waiting_;
    std::map<int, Clock::time_point> last_sent_;
};

}  // namespace gate
