// The per-gate status messages: one retained JSON object per gate on
// "<gate_status_topic>/<id>", sent when any member of what is shown of the
// gate changes (the last state always sent), and for every gate after each
// accepted broker connection. A gate's message follows its last one by at
// least 100 ms, and by at least 1 s when only its counters (time-outs,
// refusals, checksum errors, skips) and the time of its last status reply
// differ from what was sent last.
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
// "status_code", "status_text", "replied_at" (the UTC time of the last status
// reply, `replied_utc`, or null), "timeouts", "refusals", "crc_errors",
// "skips".
std::string gate_status_json(const std::string& self_id, int id, const GateView& view,
                             std::optional<std::chrono::system_clock::time_point> replied_utc);

class GateStatusFeed {
  public:
    // After a message, the next one of its gate when a member other than
    // the counters changed ...
    static constexpr Clock::duration kShortestGap = std::chrono::milliseconds(100);
    // ... and when only counters did.
    static constexpr Clock::duration kShortestCountersGap = std::chrono::seconds(1);

    // The views of gates that changed.
    void changed(const std::map<int, GateView>& views);
    // Every gate is to be sent again (a new connection), with these views.
    void everything(const std::map<int, GateView>& views);
    // The gates whose message is due at `now`, with the view to send; each is
    // then counted as sent at `now`. A gate whose view came back to the one
    // sent last is dropped, with nothing to send.
    std::vector<std::pair<int, GateView>> due(Clock::time_point now);
    // The earliest moment at which a waiting gate's message is due; none
    // while none waits.
    std::optional<Clock::time_point> next_due() const;

  private:
    struct Sent {
        Clock::time_point at;
        GateView view;
    };

    // When the waiting `view` of gate `id` is due; none when it is the view
    // sent last.
    std::optional<Clock::time_point> due_at(int id, const GateView& view) const;

    std::map<int, GateView> waiting_;
    std::map<int, Sent> sent_;
};

}  // namespace gate
