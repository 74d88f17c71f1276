// simulation::Checker: the rules of the controller, checked while a simulated
// run goes on, as the issues that set them state them:
// - the wire: every frame is a command frame for an address of the Barrier
//   map, and none is written while an exchange is under way, which only a
//   reply of its gate answering it (the bus's fact) ends early (WireRule);
// - the gates' tries: a gate's message says it acknowledged a colour only
//   after a status reply of that gate answering a frame of that colour
//   (AckRule); a gate is skipped only after its resends or refusals
//   (SkipRule), and a skipped gate is tried again with the documented
//   back-off (BackoffRule);
// - the sweep: in ascending address, not begun again by the same colour
//   while under way, begun again by it on an idle bus (SweepRule);
// - the last accepted request wins and a stale retained order never comes
//   back: each control message is obeyed, ignored or refused as OrderModel
//   says, with its line, and every frame, and every status report, carries
//   the colour so commanded; a status report goes out about once a second
//   (ReportRule);
// - the failsafe fires on time: at the moment OutageModel names, give or
//   take the loop's wake-up slack, with its line, and at no other;
// - the state file (SaveRule): written with the accepted requests as they
//   stood since the last write, the newest once the first frame of its
//   sweep has gone out (or the bus device is gone, or a late reply to a
//   frame of its colour came, which may acknowledge the sweep's only
//   command), promptly while the disk is healthy, a failed write tried again
//   with its back-off and named once per reason, the loop never held up by
//   the disk; whole at an orderly end unless its last try failed; a
//   controller starts with what the disk durably holds;
// - the bound: once the schedule is over, every gate holds the commanded
//   colour within settle_bound() (a gate power-cycled after the last sweep
//   began, with refresh_s 0, has no bound), and at the end the status
//   report, the per-gate messages and the status line agree with the gates;
// - the status line names the gates skipped and counts the others as the
//   controller's lines and the faults say (StatusRule), at every look;
// - the per-gate messages keep their pace and show a change of their
//   counters within about a second (ViewRule);
// - the MQTT client, seen from the network: its attempts reach the broker
//   with the documented back-off and its quick-close rule (ReconnectRule),
//   it gives an unanswered attempt or connection up on time and the presence
//   it tells is the network's (PatienceRule);
// - memory stays bounded: the heap grows by less than a limit after the
//   first simulated minute.
// The first rule broken is kept, with the moment. Owned by the world; its
// parts call it from the run's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "simulation/ack_rule.h"
#include "simulation/backoff_rule.h"
#include "simulation/health_rule.h"
#include "simulation/link_event.h"
#include "simulation/link_facts.h"
#include "simulation/orders.h"
#include "simulation/outage.h"
#include "simulation/patience_rule.h"
#include "simulation/reconnect_rule.h"
#include "simulation/report_rule.h"
#include "simulation/save_rule.h"
#include "simulation/scenario.h"
#include "simulation/skip_rule.h"
#include "simulation/status_rule.h"
#include "simulation/sweep_rule.h"
#include "simulation/view_rule.h"
#include "simulation/wire_rule.h"

namespace simulation {

// What the world holds at the end of a run.
struct EndState {
    std::map<int, unsigned> held;                      // each gate's value
    std::map<int, unsigned short> last_codes;          // each gate's last status reply
    std::map<int, std::optional<tools::Bytes>> views;  // each gate's retained message
    std::string status_line;                           // the last STATUS
};

class Checker {
  public:
    struct Failure {
        std::string rule;  // the rule's short name
        std::string detail;
        Duration at;  // after the run's start
    };

    Checker(const Scenario& scenario, Time start);

    // Writes what the run does, one line an event, on standard error.
    void trace() { tracing_ = true; }

    // A controller is built at `now` on the state file's `state_text`.
    void controller_started(Time now, const std::string& state_text);
    // Its orderly end begins: the state file is brought up to date at once.
    void controller_stopping();
    // Its orderly end is over: the state file holds `state_text`.
    void controller_stopped(Time now, const std::string& state_text);

    // The bus side.
    void link_opened(Time now);
    void link_lost(Time now);
    // The controller wrote a frame, on the wire as frame `number`, or, 0, on
    // a device gone.
    void frame_written(Time now, const unsigned char* data, std::size_t size, std::uint64_t number);
    // A reply whose checksum passes has its last byte readable.
    void good_reply_on_wire(Time now, const WireReply& reply);
    // Later: whether the loop is known to have taken it (it came alone).
    void good_reply_settled(Time now, const WireReply& reply, bool taken);
    // A half-duplex gate, busy answering, did not hear a frame for it.
    void unheard(Time now, int address);
    void reply_read(Time now, unsigned short code);
    void gate_holds(Time now, int address, unsigned value);
    void gate_powered_off(Time now, int address);
    // Two transmissions overlapped: a command to gate `address` went
    // unheard, or a reply of its was garbled.
    void collision(Time now, int address);

    // The broker side; `present`: the presence as a pass of the loop finds
    // it, at its start.
    void presence(Time now, bool present);
    void delivering(Time now, const Payload& payload, bool retained, std::uint64_t publication);
    void delivered(Time now);
    void report(Time now, const std::string& payload);
    // A fact of the client's link to the broker, as the network sees it.
    void link_event(Time now, const LinkEvent& event);
    // The broker's retained control message is now this publication's
    // (none: it holds none).
    void broker_retains(const std::optional<std::pair<Payload, std::uint64_t>>& order);
    // The controller published `payload` retained on `topic`: a gate's, or
    // its health.
    void retained_published(Time now, const std::string& topic, const tools::Bytes& payload);
    // The controller told systemd `text`, while the broker was connected or
    // not.
    void status_line(Time now, const std::string& text, bool broker_connected);

    // The controller's lines (without the newline).
    void line(Time now, const std::string& text);

    // The state file's disk: a fault of it begins or ends; a write begins,
    // completes (the disk holds `text`) or fails; the controller waits for
    // it.
    void store_fault(Time now, StoreFaultKind kind, bool begins);
    void save_began(Time now, const std::string& text);
    void saved(Time now, const std::string& text);
    void save_failed(Time now, const std::string& reason);
    void store_waited(Time now);

    // After every pass of the polling loop.
    void after_pass(Time now);
    // At the end of the run, on a quiet bus.
    void finish(Time now, const EndState& state);

    const std::optional<Failure>& failure() const { return failure_; }

  private:
    struct Delivery {
        OrderModel::Outcome outcome;
        int from;
        int to;
        int requested;        // the colour its status names
        std::string message;  // for the failure's text
        std::vector<std::string> lines;
        std::string digest;
        std::uint64_t publication;
    };
    // A standing order that the failsafe's outage holds over.
    struct HeldOver {
        std::string digest;
        std::uint64_t publication;
        int colour;
    };
    struct Read {
        Time at;
        unsigned short code;
    };
    struct Report {
        std::string text;
        unsigned relay_code;
        std::set<unsigned> relay_codes;  // that it may carry
    };

    void fail(Time now, const std::string& rule, const std::string& detail);
    // The controller's connection to the broker came up, or went.
    void broker_link(Time now, bool up);
    // The link ends at `now` by `event`, before the facts take it in.
    void link_ending(Time now, const LinkEvent& event);
    void note(Time now, const std::string& what) const;
    void command(Time now, int colour);
    // A request or the failsafe commands `colour`, perhaps the same again.
    void again(Time now, int colour);
    void sweep_began(Time now);
    void check_delivery_lines(Time now, const Delivery& delivery);
    // The controller accepted the delivery's request.
    void obeyed(Time now, Delivery& delivery);
    // Its first line tells which way a delivery that may go either way went.
    void resolve(Time now, const std::string& line);
    void gate_line_said(Time now, const GateLine& said);
    void failsafe_line(Time now, const std::string& text);
    void silence_line(Time now, const std::string& text);
    void gate_status_published(Time now, const std::string& topic, const std::string& text);
    HealthRule::Facts health_facts() const;
    // A request was accepted: a new silence begins.
    void request_accepted(Time now);
    void check_memory(Time now);
    void check_bound(Time now, const EndState& state);
    std::set<unsigned> relay_codes(Time now) const;
    void check_report(Time now);
    void check_views(Time now, const EndState& state);
    bool exempt(int address) const;
    Duration save_allowance() const;
    bool late_acknowledgement() const;

    const Settings& settings_;
    const Time start_;
    const Time settled_by_;  // the schedule's end and the bound
    const Duration failsafe_tolerance_;

    std::optional<Failure> failure_;
    bool tracing_ = false;

    // The running controller's.
    OrderModel orders_;
    OutageModel outage_;
    WireRule wire_;
    SweepRule sweep_;
    // Whether the last good reply of each gate was a status reply answering
    // its exchange under way.
    std::map<int, bool> awaited_reply_;
    StatusRule status_;
    ViewRule views_;
    AckRule acks_;
    SkipRule skips_;
    BackoffRule backoff_;
    ReportRule reports_;
    HealthRule health_;
    // The client's link to the broker, its patience and its back-off.
    LinkFacts link_;
    PatienceRule patience_;
    ReconnectRule reconnect_;
    // Of the running controller, since its start, as its health counts them.
    HealthRule::Facts counted_;
    bool store_failing_ = false;           // its last write failed
    std::set<int> commanded_since_start_;  // colours, for resume_colour
    unsigned long connections_ = 0;
    SaveRule save_;
    int colour_ = 0;
    bool link_open_ = false;
    bool broker_up_ = false;
    std::uint64_t last_number_ = 0;  // of the last frame on the wire
    std::uint64_t first_frame_ = 0;  // no frame before it is the controller's
    bool stopping_ = false;
    std::optional<Delivery> delivery_;
    // From the failsafe until the end of its outage or a request accepted:
    // the last accepted order then, and its delivery held over.
    std::optional<std::string> failsafe_replaced_;
    std::optional<HeldOver> held_over_;
    // With failsafe_after_silence_s: since when no request has been
    // accepted, and whether the silence's failsafe has come since.
    Time silence_since_{};
    bool silence_fired_ = false;
    // The broker's retained control message: its digest and publication.
    std::optional<std::pair<std::string, std::uint64_t>> broker_copy_;
    bool first_frame_due_ = false;  // of a new colour's sweep, before a save
    Time first_frame_due_at_{};
    // The last good status reply the controller may take as its gate's own,
    // and when it came.
    std::optional<std::pair<Time, WireReply>> last_own_status_;
    std::deque<Read> reads_;
    std::optional<Report> last_report_;

    // The gates'.
    Time last_sweep_ = start_;
    std::map<int, unsigned> held_;
    std::map<int, std::optional<Time>> holds_since_;
    std::map<int, Time> powered_off_at_;

    std::optional<std::size_t> heap_baseline_;
};

}  // namespace simulation
