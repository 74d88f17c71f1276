// BarrierGateControl::PollingLoop: the controller's polling loop, what exec()
// runs. Each pass looks at the clock once and then, in order: tells systemd,
// commands the failsafe colour when it is due, publishes the status report
// about once a second, reads the bus device (or tries to open it again),
// takes a complete reply, hands the time to the command queue, publishes the
// per-gate status that is due and offers the state store the accepted
// requests when they have changed. Then it pauses: 1 ms, or a quarter of
// that while reply bytes are being gathered, as the environment's clock
// waits; with the pause it names the earliest moment at which it has
// something to do, so that a simulated clock can move straight there.
//
// Owns what the loop keeps between passes: the reply framer, the failsafe
// watch of the broker's outages, the feed of per-gate status, the reopening
// schedule of the bus device, the time of the last report, the last status
// word read, the connections seen and the changes of the accepted requests
// offered last. Made and run by exec() on the main thread; no lock of its own
// (it takes the controller's exclusion around what it shares with the
// control requests).
#pragma once

#include <optional>
#include <string>

#include "gate/barrier_gate_control.h"
#include "gate/failsafe.h"
#include "gate/gate_status_feed.h"
#include "gate/health_message.h"
#include "gate/port_watch.h"
#include "gate/reply_framer.h"

class BarrierGateControl::PollingLoop {
  public:
    explicit PollingLoop(BarrierGateControl& controller);
    // Passes until the controller is stopped, then the end: the state
    // store's last try of the newest record (waited for) and, with a
    // gate-status topic, every gate's retained message cleared.
    void run();

  private:
    void pass(gate::Clock::time_point now);
    void read_bus(gate::Clock::time_point now);
    // What is waiting on the open device goes to the framer; why the device
    // is gone, when a read or a write found it so.
    std::optional<std::string> read_or_find_lost();
    void try_reopen(gate::Clock::time_point now);
    void take_reply(gate::Clock::time_point now);
    void handle_reply(const gate::Bytes& reply, gate::Clock::time_point began);
    void tick(gate::Clock::time_point now);
    // The failsafe colour when it is due, and the end of its outage.
    void watch_outage(gate::Clock::time_point now);
    // The silence of the control requests, when it is watched.
    void watch_silence(gate::Clock::time_point now);
    void publish_report();
    void publish_gate_states(gate::Clock::time_point now);
    void publish_health(gate::Clock::time_point now);
    void tell_systemd(gate::Clock::time_point now);
    // Offers the state store a copy of the accepted requests when it has
    // not been offered the last one yet, once the first frame of the
    // request's sweep is on the wire (or nothing can go out); `at_end`: at
    // once, whatever is due.
    void offer_history(bool at_end);
    // At the orderly end: an empty retained message for every gate, so that
    // no gate's last state outlives the controller that published it.
    void clear_gate_states();
    // How long the pass pauses, and the earliest moment after `now` at which
    // the loop has something to do.
    gate::Clock::duration pause_after(gate::Clock::time_point now);
    gate::Clock::time_point next_deadline(gate::Clock::time_point now);

    BarrierGateControl& c_;
    gate::ReplyFramer framer_;
    gate::OutageWatch outages_;
    std::optional<gate::SilenceWatch> silence_;
    unsigned long accepted_seen_ = 0;  // requests accepted, as silence_ knows
    gate::GateStatusFeed gate_states_;
    gate::ReopenSchedule reopen_;
    gate::Clock::time_point last_report_;
    const gate::Clock::time_point started_;
    gate::HealthFeed health_;
    // The changes of the history last offered to the state store: none of
    // a history as loaded.
    unsigned long offered_changes_ = 0;
    unsigned long connections_ = 0;
    bool failsafe_came_ = false;  // in the outage under way
    unsigned short relay_code_ = 0;
    // The bus device is not open; read and replaced by this thread alone.
    bool bus_lost_ = false;
};
