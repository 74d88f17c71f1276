// gate::CommandQueue: the queue of pending gate commands and the exchanges of
// the gate bus, as a state machine that does no I/O.
//
// The bus carries one exchange at a time: a command frame, then its reply or
// its response time-out. The queue owns
// - the commanded colour and the pending commands of the current sweep, one
//   per gate in ascending bus address, the front one being worked on, with
//   its counts of time-out resends and of refusals;
// - the exchange under way, if any: the command whose frame is on the wire
//   and when it went out. A new colour replaces the pending commands at once
//   but never sends on top of an exchange: its first frame goes out when the
//   exchange ends. A reply acknowledges only the command actually sent;
// - for each gate, the frames sent to it that may still be answered: how
//   many, of which command (only one at a time), and until when (the
//   response time-out, then the late-reply window). A reply names no
//   command, so no frame of another command goes out to a gate while it has
//   frames unanswered, and with the address check off no frame at all goes
//   out then, since a reply could not be told from another gate's. Each
//   reply from the gate answers one of them; a late one, that comes with no
//   exchange under way, acknowledges their command only while it is still
//   the one pending for the gate;
// - the skipped gates (no reply after the resends, or refusing), which are
//   tried again one at a time with a back-off per gate while the queue has
//   nothing else to do, until each acknowledges;
// - the time of the next refresh sweep, when refreshes are on;
// - whether the bus device is there at all;
// - what is known of each gate (GateView), and which gates' views changed.
// Each event returns the actions that must follow, in order: the controller
// writes the frames and the lines. Times are given by the caller, so the
// queue runs on any clock.
//
// Not thread-safe: the controller holds it under its exclusion.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gate/clock.h"
#include "gate/colour.h"
#include "gate/command_frame.h"

namespace gate {

// One gate command: a colour value for one bus address.
struct GateCommand {
    int id;        // bus address of the gate: its Barrier map key
    Colour state;  // the colour to command there
    bool operator==(const GateCommand& other) const {
        return id == other.id && state == other.state;
    }
};

// A reply with a good checksum, as the queue reads it.
struct GateReply {
    int address;          // byte 0
    bool status;          // function code 3: a status reply
    unsigned short code;  // the status word
    // When its first byte was read: a reply begun before the command in
    // flight was sent answers an earlier command.
    Clock::time_point began;
};

// Write this frame on the bus (after its "exc send relay control cmd: " line).
struct SendFrame {
    CommandFrame frame;
    bool operator==(const SendFrame& other) const { return frame == other.frame; }
};
// A status reply came from gate `id` while no exchange was under way: write
// its "gate code: " line.
struct IdleStatus {
    int id;
    unsigned short code;
    bool operator==(const IdleStatus& other) const { return id == other.id && code == other.code; }
};
// Gate `id` went from answering to skipped: "no reply from gate N, skipped"
// (silent) or "gate N refuses its command, skipped".
struct GateSkipped {
    int id;
    bool refusing;
    bool operator==(const GateSkipped& other) const {
        return id == other.id && refusing == other.refusing;
    }
};
// A skipped gate acknowledged again: "gate N answers again".
struct GateAnswers {
    int id;
    bool operator==(const GateAnswers& other) const { return id == other.id; }
};
// A reply from another gate than the one in flight, dropped: "reply from
// gate A while waiting for gate B dropped".
struct StrayReply {
    int from;
    int waiting_for;
    bool operator==(const StrayReply& other) const {
        return from == other.from && waiting_for == other.waiting_for;
    }
};

using Action = std::variant<SendFrame, IdleStatus, GateSkipped, GateAnswers, StrayReply>;
using Actions = std::vector<Action>;

// What the queue knows of one gate.
struct GateView {
    std::optional<Colour> commanded;              // the colour last commanded there
    bool acknowledged = false;                    // that command got its status reply
    bool answering = true;                        // false from a skip for silence until it answers
    unsigned short status_code = 0;               // from its last status reply
    std::optional<Clock::time_point> replied_at;  // when that reply began
    unsigned long timeouts = 0;
    unsigned long refusals = 0;
    unsigned long crc_errors = 0;
    unsigned long skips = 0;
    bool operator==(const GateView& other) const {
        return commanded == other.commanded && acknowledged == other.acknowledged &&
               answering == other.answering && status_code == other.status_code &&
               replied_at == other.replied_at && timeouts == other.timeouts &&
               refusals == other.refusals && crc_errors == other.crc_errors && skips == other.skips;
    }
};

struct ExchangeLimits {
    // Wait for a reply to a frame before the exchange ends without one.
    Clock::duration response_timeout = std::chrono::milliseconds(500);
    // Time-out resends of one command before its gate is skipped.
    int max_resends = 2;
    // Resends for replies other than a status reply before the gate is skipped.
    int max_refusals = 50;
    // A reply from another address than the gate in flight is dropped.
    bool check_reply_address = true;
    // Time between refresh sweeps of the commanded colour; zero: none.
    Clock::duration refresh_interval = Clock::duration::zero();
    // After a response time-out, how long the gate may still be answering;
    // none: the response time-out; zero: no late replies are waited for.
    std::optional<Clock::duration> late_reply = std::nullopt;
    Clock::duration late_reply_window() const { return late_reply.value_or(response_timeout); }
};

class CommandQueue {
  public:
    // Back-off of the retries of one skipped gate.
    static constexpr Clock::duration kFirstRetryDelay = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestRetryDelay = std::chrono::seconds(60);

    explicit CommandQueue(const ExchangeLimits& limits);

    // A new commanded colour: every pending command is dropped, `state` is
    // queued for each gate of `gates` in ascending address, and the first is
    // sent unless an exchange is under way. The colour that the sweep under
    // way carries already leaves that sweep as it is: the gates it has not
    // reached yet follow in order (a sweep restarted at every request would
    // starve the gates at the end of the bus). Also starts the back-off of
    // the skipped gates afresh. Nothing is sent for no gates or without a
    // bus. With `bus_quiet` false (reply bytes are arriving, not yet taken)
    // nothing is sent now: the next tick sends what is due.
    Actions replace(const std::map<int, std::string>& gates, Colour state, Clock::time_point now,
                    bool bus_quiet = true);

    // A reply with a good checksum. With an exchange under way, a reply from
    // its gate ends it (one from another gate is dropped, when addresses are
    // checked, and so is one begun before the command was sent, which
    // answers an earlier frame): a status reply acknowledges the command
    // sent, another reply is a refusal and makes it go out again. With none
    // under way, a status reply is reported for its gate; when the gate has
    // frames unanswered (with the address check off: when any gate has), it
    // is the late answer to one of them, and acknowledges their command if
    // it is still the front of the sweep. A status reply that ends no
    // exchange still gives its gate's view the status word.
    Actions reply(const GateReply& reply, Clock::time_point now);

    // A look at the clock: an exchange that has waited longer than the
    // response time-out ends without a reply (the command goes out again, or
    // its gate is skipped), and an idle bus takes up what is due and not held
    // back by frames still unanswered: the next command, a retry of a skipped
    // gate, a refresh sweep of the gates that are not skipped.
    Actions tick(Clock::time_point now);

    // The earliest moment at which tick() has something to do by time alone:
    // the end of the response time-out of the exchange under way, the next
    // command or retry once no frames unanswered hold it back, the next
    // refresh sweep; the earliest time of the clock when the next command is
    // due at once; none when nothing is.
    std::optional<Clock::time_point> next_deadline() const;

    // A reply that failed its checksum: it counts for the gate in flight.
    void bad_checksum();

    // The bus device is gone: nothing is sent and no exchange is under way
    // until bus_found; no gate is answering meanwhile.
    void bus_lost();
    // The bus device is back: the commanded colour is queued for every gate
    // of `gates`, as by replace, and its first command sent.
    Actions bus_found(const std::map<int, std::string>& gates, Clock::time_point now);

    // The commands of the current sweep still to be acknowledged.
    const std::deque<GateCommand>& pending() const { return pending_; }
    // True while the first frame of the sweep under way has yet to go out on
    // a bus that is there.
    bool sweep_waiting() const { return !pending_.empty() && !sweep_sent_ && bus_present_; }
    // The gate whose frame is on the wire, if any.
    std::optional<int> in_flight() const;
    // The frame written last, for a bus that echoes it; none before the first.
    const std::optional<CommandFrame>& last_sent() const { return last_sent_; }
    // True while gate `id` is skipped (until it acknowledges again).
    bool skipped(int id) const { return skipped_.count(id) != 0; }
    // True once gate `id` has acknowledged any command since the start.
    bool acknowledged_once(int id) const { return acknowledged_once_.count(id) != 0; }
    // True while gate `id` is skipped for its refusals (not for silence).
    bool skipped_for_refusing(int id) const {
        const auto gate = skipped_.find(id);
        return gate != skipped_.end() && gate->second.refusing;
    }
    // What is known of each gate commanded so far, by address.
    const std::map<int, GateView>& gates() const { return views_; }
    // The gates whose view changed since the last call, counters included,
    // with their views now.
    std::map<int, GateView> take_changed();

  private:
    // What the frame on the wire is for.
    enum class Purpose {
        kSweep,  // the front pending command
        kStale,  // a command replaced while its frame was on the wire
        kRetry,  // one try of a skipped gate
    };
    struct Exchange {
        GateCommand command;
        Purpose purpose;
        Clock::time_point sent_at;
    };
    // The frames sent to one gate that may still be answered.
    struct LateWindow {
        Colour state;             // the colour they carried, all of them
        int frames;               // how many are unanswered
        Clock::time_point until;  // when the last can no longer be answered
    };
    struct Skipped {
        Clock::duration delay;
        Clock::time_point next_try;
        bool refusing;  // skipped for refusals, not for silence
    };

    // Queues a sweep of `state` from the lowest address, to go out after the
    // exchange under way if there is one.
    void sweep_afresh(const std::map<int, std::string>& gates, Colour state, Clock::time_point now);
    // The command the sweep's exchange is about: the front one, which exists.
    const GateCommand& sweep_front() const;
    // The back-off of every skipped gate starts again from its first delay.
    void restart_retries();
    Actions end_exchange_with_reply(const GateReply& reply, Clock::time_point now);
    Actions end_exchange_without_reply(Clock::time_point now);
    Actions acknowledged(Clock::time_point now);
    Actions skip_front(bool refusing, Clock::time_point now);
    Actions retry_failed(int id, Clock::time_point now);
    Actions start_next(Clock::time_point now);
    Actions send(const GateCommand& command, Purpose purpose, Clock::time_point now);
    // Queues the commanded colour for `gates` (without the skipped ones
    // unless `with_skipped`).
    void begin_sweep(const std::map<int, std::string>& gates, Clock::time_point now,
                     bool with_skipped = true);
    // A reply with no exchange under way.
    Actions idle_reply(const GateReply& reply, Clock::time_point now);
    // The window of the gate `reply` comes from, if one is open (with the
    // address check off, the one open window).
    std::map<int, LateWindow>::iterator window_of(const GateReply& reply);
    void close_ended_windows(Clock::time_point now);
    // A reply from gate `id` answered one of its frames.
    void one_frame_answered(int id);
    // A frame of `command` went out: its gate may answer it until the
    // response time-out and the late-reply window have passed.
    void frame_sent(const GateCommand& command, Clock::time_point now);
    // Whether the sweep's front command is `state` for gate `id`.
    bool pending_for(int id, Colour state) const;
    // The earliest moment at which `command` may go out: no frames still
    // unanswered hold it back from then on.
    Clock::time_point free_at(const GateCommand& command) const;
    // Applies `change` to the view of gate `id` and marks the gate changed
    // when any member of its view did.
    template <class Change>
    void update_view(int id, Change change);
    // A status reply's word for the view of gate `id`, when it is known.
    void note_status(int id, const GateReply& reply);

    const ExchangeLimits limits_;
    std::optional<Colour> commanded_;
    std::deque<GateCommand> pending_;
    bool sweep_sent_ = false;  // a frame of the sweep under way has gone out
    int timeout_resends_ = 0;
    int refusals_ = 0;
    std::optional<Exchange> exchange_;
    std::optional<CommandFrame> last_sent_;
    std::map<int, Skipped> skipped_;
    std::map<int, std::string> gates_;
    Clock::time_point next_refresh_{};
    bool bus_present_ = true;
    std::map<int, LateWindow> late_;
    std::map<int, GateView> views_;
    std::set<int> changed_;
    std::set<int> acknowledged_once_;
};

}  // namespace gate
