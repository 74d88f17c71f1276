// gate::CommandQueue: the queue of pending gate commands and the exchange of
// the command in flight, as a state machine that does no I/O.
//
// It owns the pending commands (one per gate, in ascending bus address; the
// front one is in flight once sent), the frame last sent with its send time,
// and the count of time-out resends of the command in flight. Each event
// (a new colour for every gate, a status reply, another reply, a look at the
// clock) returns the actions that must follow, in order: the controller
// writes the frames and the lines and records the status word. Times are
// given by the caller, so the queue can be driven on any clock.
//
// Not thread-safe: the controller holds it under its exclusion.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gate/clock.h"
#include "gate/command_frame.h"

namespace gate {

// One pending gate command: a colour value for one bus address.
struct GateCommand {
    int id;     // bus address of the gate: its Barrier map key
    int state;  // the colour value to command there
    bool operator==(const GateCommand& other) const {
        return id == other.id && state == other.state;
    }
};

// Write this frame on the bus (after its "exc send relay control cmd: " line).
struct SendFrame {
    CommandFrame frame;
    bool operator==(const SendFrame& other) const { return frame == other.frame; }
};
// A status reply came while no command was in flight: record its status word
// (and write its "gate code: " line).
struct RecordStatus {
    unsigned short code;
    bool operator==(const RecordStatus& other) const { return code == other.code; }
};
// The gate in flight gave no reply after its resends: write "no reply from
// gate N, skipped".
struct GateSkipped {
    int id;
    bool operator==(const GateSkipped& other) const { return id == other.id; }
};

using Action = std::variant<SendFrame, RecordStatus, GateSkipped>;
using Actions = std::vector<Action>;

struct ExchangeLimits {
    // Wait for a reply to the command in flight before it is sent again.
    Clock::duration response_timeout;
    // Time-out resends of one command before its gate is skipped.
    int max_resends;
};

class CommandQueue {
  public:
    explicit CommandQueue(const ExchangeLimits& limits);

    // Drops every pending command, the one in flight included, queues
    // `state` for each gate of `gates` in ascending address and sends the
    // first. Nothing for no gates.
    Actions replace(const std::map<int, std::string>& gates, int state, Clock::time_point now);

    // A status reply (function code 3) with status word `code`: with a
    // command in flight, it is acknowledged and the next one sent; with none,
    // the status word is recorded.
    Actions status_reply(unsigned short code, Clock::time_point now);

    // Any other reply: the command in flight is sent again (nothing when
    // none is in flight). Such resends do not count against max_resends.
    Actions other_reply(Clock::time_point now);

    // When the command in flight has waited longer than the response
    // time-out since it was last sent: it is sent again, or, once its
    // max_resends time-out resends have gone out, its gate is skipped and the
    // next command sent.
    Actions check_timeout(Clock::time_point now);

    // The commands still to be acknowledged, the front one in flight.
    const std::deque<GateCommand>& pending() const { return pending_; }
    // The frame written last, for a bus that echoes it; none before the first.
    const std::optional<CommandFrame>& last_sent() const { return last_sent_; }

  private:
    Actions advance(Clock::time_point now);
    Actions send_front(Clock::time_point now);

    const ExchangeLimits limits_;
    std::deque<GateCommand> pending_;
    std::optional<CommandFrame> last_sent_;
    Clock::time_point sent_at_{};
    int timeout_resends_ = 0;
};

}  // namespace gate
