// BarrierGateControl: the one gate controller of the service.
//
// It owns the serial port of one gate bus, the MQTT publisher of its status
// report, the MQTT subscriber of its control requests, its copy of the Barrier
// map and the queue of pending gate commands (gate::CommandQueue), whose front
// entry is the command on the bus. The queue decides what is sent; the
// controller writes the frames and the lines.
//
// Threads: the main thread constructs it, runs exec() and destroys it; the MQTT
// network thread calls the control subscriber's handler. The queue,
// current_gate_ and the writes to the port are guarded by mutex_, the
// controller's exclusion, which the callers of gate_control and Exc_Barrier
// take (never those two themselves). The MQTT client's table lock is always
// taken before mutex_, never the other way round; docs/design.md lists every
// lock of the process and their order.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gate/bus_options.h"
#include "gate/clock.h"
#include "gate/command_queue.h"
#include "gate/controller_settings.h"
#include "gate/failsafe.h"
#include "gate/gate_status_feed.h"
#include "gate/port_watch.h"
#include "gate/request_history.h"
#include "gate/state_file.h"
#include "tools/mutex.h"
#include "tools/thread_annotations.h"

namespace kelvo {
class Uart;
}

namespace gate {
class ReplyFramer;
}  // namespace gate

namespace tools {
class SystemdNotifier;
}  // namespace tools

namespace mqtt_dataio {
template <class T>
class publisher;
template <class T>
class subscriber;
struct message_flags;
}  // namespace mqtt_dataio

class BarrierGateControl {
  public:
    // The colour commanded on every gate; its number is the command value sent.
    // A variable of this type may also hold a 16-bit gate status word.
    enum GateState : int {
        GATE_UNKNOWN = 0,
        GATE_GREEN = 1,
        GATE_YELLOW = 2,
        GATE_RED = 3,
    };

    // One pending gate command: `id` the bus address, `state` the colour value.
    using roadside_info_barrier = gate::GateCommand;

    // The kind of reply that Exc_Barrier is told of: a status reply (function
    // code 3), which acknowledges the command in flight. Any other kind asks
    // for the command in flight again.
    static constexpr int kStatusReply = 3;

    // The longest control request taken, in bytes.
    static constexpr std::size_t kLargestRequest = 65536;

    BarrierGateControl(nlohmann::json& config, const std::map<int, std::string>& barrier_map,
                       const std::string& init_light);
    BarrierGateControl(nlohmann::json& config, const std::map<int, std::string>& barrier_map);
    ~BarrierGateControl();

    BarrierGateControl(const BarrierGateControl&) = delete;
    BarrierGateControl& operator=(const BarrierGateControl&) = delete;

    // Colour text to GateState: case is folded (ASCII only), then "red",
    // "green" and "yellow" match exactly; anything else is GATE_UNKNOWN.
    GateState cvt_gate_status(const std::string& text);
    // GateState to text: "green", "yellow", "red"; any other value "unknown".
    std::string cvt_gate_status(const GateState& state);
    // Gate status code to its fixed text; 0 and codes above 12 are "unknown".
    std::string cvt_gate_status(const unsigned short& code);

    // Queues `state` for every gate in ascending bus address and sends the
    // first command. The first argument is unused.
    void gate_control(int, GateState state) REQUIRES(mutex_);

    // A reply from the gate in flight. kStatusReply: a status reply with
    // status word `code` acknowledges the command in flight and the next one
    // is sent (with no command in flight, the word is logged). Any other kind
    // sends the command in flight again.
    void Exc_Barrier(int kind, unsigned short code) REQUIRES(mutex_);

    // The polling loop: reads and checks gate replies, keeps the queue moving
    // and publishes the status report about once a second. Main thread only;
    // returns at the first pass after stop().
    void exec();
    // Ends exec() at its next pass, also when it has not started yet: a stop
    // sticks. Any thread may call it.
    void stop();

    // A control request: a payload of more than 65536 bytes is dropped before
    // parsing, and one nested deeper than 32 while parsing ("drop control
    // request: " and the reason on standard error); then the request is parsed,
    // checked and obeyed. Runs on the MQTT network thread with the client's
    // table lock held. Never throws.
    void on_control_request(const std::vector<unsigned char>& payload) EXCLUDES(mutex_);

    // The reply step of one pass of exec(): when the bytes gathered in
    // `framer` are complete at `now`, they are dumped, checked and handed to
    // the command queue as one reply, and a good one's status word is stored
    // in `relay_code`. Public so that the reply path can also be driven on a
    // clock of the caller's, without the loop's sleeps. Main thread only;
    // takes mutex_ itself.
    void take_reply(gate::ReplyFramer& framer, gate::Clock::time_point now,
                    unsigned short& relay_code) EXCLUDES(mutex_);

  private:
    BarrierGateControl(const gate::ControllerSettings& settings,
                       const std::map<int, std::string>& barrier_map,
                       const std::string& init_light);
    void init() EXCLUDES(mutex_);

    // Handler of the control subscriber: a retained request that was
    // accepted before, with another one accepted since, is dropped
    // ("retained control request already taken, ignored" on standard
    // output); every other one is taken as on_control_request takes it.
    void on_control_message(const std::vector<unsigned char>& payload,
                            const mqtt_dataio::message_flags& flags) EXCLUDES(mutex_);
    // on_control_request's steps for a payload of at most 65536 bytes whose
    // digest is `digest`; an accepted request is remembered by it.
    void take_request(const std::vector<unsigned char>& payload, const gate::RequestDigest& digest)
        EXCLUDES(mutex_);
    // Steps of an accepted request, also taken for the failsafe colour: the
    // queue for every gate, the change line, current_gate_.
    void command_colour(GateState state) REQUIRES(mutex_);
    // The failsafe colour, once the broker has been lost long enough.
    void command_failsafe() EXCLUDES(mutex_);

    // Carries out what the queue decided: the frames and the lines.
    void perform(const gate::Actions& actions) REQUIRES(mutex_);
    void carry_out(const gate::SendFrame& send) REQUIRES(mutex_);
    void carry_out(const gate::IdleStatus& status) REQUIRES(mutex_);
    void carry_out(const gate::GateSkipped& skipped) REQUIRES(mutex_);
    void carry_out(const gate::GateAnswers& answers) REQUIRES(mutex_);
    void carry_out(const gate::StrayReply& stray) REQUIRES(mutex_);
    void send_frame(const gate::CommandFrame& frame) REQUIRES(mutex_);

    // Time-outs, retries and refreshes that are due at `now`.
    void tick(gate::Clock::time_point now) EXCLUDES(mutex_);

    // The bus device, by its path: what is waiting on it, its loss ("uart
    // PATH lost: REASON" on standard error, once) and its reopening, tried
    // with a back-off ("uart PATH reopened", then the commanded colour on
    // every gate). Main thread only: no other thread closes or opens it.
    void read_bus(gate::ReplyFramer& framer, gate::Clock::time_point now) EXCLUDES(mutex_);
    void lose_port(const std::string& reason, gate::Clock::time_point now) EXCLUDES(mutex_);
    void try_reopen(gate::Clock::time_point now) EXCLUDES(mutex_);
    void publish_report(unsigned short relay_code) EXCLUDES(mutex_);
    // Writes the state file when an accepted request is not in it yet, once
    // the first frame of the request's sweep is on the wire (or nothing can
    // go out), at most once per 100 ms; `at_end`: at once, whatever is due.
    void save_history(gate::Clock::time_point now, bool at_end) EXCLUDES(mutex_);
    // At the orderly end: an empty retained message for every gate, so that
    // no gate's last state outlives the controller that published it.
    void clear_gate_states();
    // The per-gate status messages that are due, published outside the
    // exclusion; after each accepted connection every gate's.
    void publish_gate_states(gate::GateStatusFeed& feed, unsigned long& connections,
                             gate::Clock::time_point now) EXCLUDES(mutex_);
    // Ready, the watchdog and the status line, from the polling loop.
    void tell_systemd(tools::SystemdNotifier& systemd, gate::Clock::time_point now)
        EXCLUDES(mutex_);
    // One short line for systemd: gates answering out of all, bus and broker.
    std::string health_line() EXCLUDES(mutex_);
    void handle_reply(const std::vector<unsigned char>& reply, unsigned short& relay_code)
        EXCLUDES(mutex_);

    // Constant after construction.
    const std::string self_id_;
    const std::string uart_name_;
    const std::string report_topic_;
    const std::string control_topic_;
    const std::string init_light_;
    const std::map<int, std::string> barrier_map_;
    const gate::BusOptions bus_options_;
    const gate::FailsafeOptions failsafe_;
    const bool quiet_;
    const std::string gate_status_topic_;

    // Made by init on the main thread, before the subscriber can hand over
    // any request; released by the destructor. The port is read by the
    // polling loop alone, without the exclusion; every write to it is made
    // under mutex_ (send_frame), and the polling loop replaces it only under
    // mutex_ (a lost device for a reopened one).
    std::shared_ptr<kelvo::Uart> uart_;
    gate::ReopenSchedule reopen_;  // main thread only
    std::shared_ptr<mqtt_dataio::publisher<std::vector<unsigned char>>> report_pub_;
    std::shared_ptr<mqtt_dataio::subscriber<std::vector<unsigned char>>> control_sub_;

    // The controller's exclusion. Not recursive.
    tools::Mutex mutex_;
    GateState current_gate_ GUARDED_BY(mutex_) = GATE_RED;
    gate::CommandQueue cmd_queue_ GUARDED_BY(mutex_);
    // The device is gone (or never opened); the loop tries to open it again.
    bool port_lost_ GUARDED_BY(mutex_) = false;
    // A write on another thread found the device gone: its errno.
    int write_error_ GUARDED_BY(mutex_) = 0;

    // The accepted requests, loaded before the subscriber exists.
    gate::RequestHistory history_ GUARDED_BY(mutex_);

    // The state file and what of the history it holds: main thread only.
    const gate::StateFile state_file_;
    unsigned long saved_changes_ = 0;
    gate::Clock::time_point last_save_{};

    // Atomics, for any thread.
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
};
