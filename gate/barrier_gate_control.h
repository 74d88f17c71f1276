// BarrierGateControl: the one gate controller of the service.
//
// It owns the command queue of one gate bus (gate::CommandQueue, whose front
// entry is the command on the bus), its copy of the Barrier map, the colour
// last commanded and the accepted control requests. Its surroundings (the bus
// device, the broker, the state file, the clock, systemd) are given to it as a
// gate::Environment: the specified constructors build the real ones (they
// are defined in gate/real/, the library gate_real, which a program that
// calls them links), the deterministic simulation gives simulated ones. The
// queue decides what is sent; the controller writes the frames and the
// lines; its polling loop
// (BarrierGateControl::PollingLoop, gate/polling_loop.h) keeps the queue
// moving, takes the replies and publishes what the operators see.
//
// Threads: the main thread constructs it, runs exec() and destroys it; the
// broker side's thread (the MQTT network thread) calls the control handler.
// The queue, current_gate_, the accepted requests and the writes to the bus
// are guarded by mutex_, the controller's exclusion, which the callers of
// gate_control and Exc_Barrier take (never those two themselves). The MQTT
// client's table lock is always taken before mutex_, never the other way
// round; docs/design.md lists every lock of the process and their order.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gate/bus_options.h"
#include "gate/clock.h"
#include "gate/command_queue.h"
#include "gate/controller_settings.h"
#include "gate/environment.h"
#include "gate/failsafe.h"
#include "gate/health_message.h"
#include "gate/request_history.h"
#include "tools/mutex.h"
#include "tools/thread_annotations.h"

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
    // The same from the controller's keys as gate::read_controller_settings
    // has read them.
    BarrierGateControl(const gate::ControllerSettings& settings,
                       const std::map<int, std::string>& barrier_map,
                       const std::string& init_light);
    // The same in `environment`, whose objects must outlive the controller.
    BarrierGateControl(nlohmann::json& config, const std::map<int, std::string>& barrier_map,
                       const std::string& init_light, const gate::Environment& environment);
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

  private:
    class PollingLoop;

    BarrierGateControl(const gate::ControllerSettings& settings,
                       const std::map<int, std::string>& barrier_map, const std::string& init_light,
                       std::unique_ptr<gate::OwnedEnvironment>&& real);
    BarrierGateControl(const gate::ControllerSettings& settings,
                       const std::map<int, std::string>& barrier_map, const std::string& init_light,
                       std::unique_ptr<gate::OwnedEnvironment>&& real,
                       const gate::Environment& environment);
    void init() EXCLUDES(mutex_);

    // Handler of the control subscription: a retained request that was
    // accepted before, with another one accepted since, is dropped
    // ("retained control request already taken, ignored" on standard
    // output, a warning); so is, until the outage is over, the standing
    // order sent again during the outage whose failsafe colour replaced it;
    // every other one is taken as on_control_request takes it. The record
    // of requests learns from every retained one what the broker holds.
    void on_control_message(const gate::ControlMessage& message) EXCLUDES(mutex_);
    // on_control_request's steps for a payload of at most 65536 bytes whose
    // digest is `digest`; an accepted request is remembered by it, ends what
    // the failsafe held back and, when the record asks for it, has the
    // control topic subscribed again.
    void take_request(const std::vector<unsigned char>& payload, const gate::RequestDigest& digest)
        EXCLUDES(mutex_);
    // Steps of an accepted request, also taken for the failsafe colour: the
    // queue for every gate, the change line, current_gate_.
    void command_colour(GateState state, gate::Commanded::By by) REQUIRES(mutex_);
    // The failsafe colour, once the broker has been lost long enough.
    void command_failsafe() EXCLUDES(mutex_);
    // No request accepted for failsafe_.after_silence: the line, and the
    // failsafe colour when there is one.
    void command_silence_failsafe() EXCLUDES(mutex_);
    // The outage in which the failsafe colour came is over: the standing
    // order sent again meanwhile, if any, is taken now.
    void failsafe_outage_over() EXCLUDES(mutex_);

    // Carries out what the queue decided: the frames and the lines.
    void perform(const gate::Actions& actions) REQUIRES(mutex_);
    void carry_out(const gate::SendFrame& send) REQUIRES(mutex_);
    void carry_out(const gate::IdleStatus& status) REQUIRES(mutex_);
    void carry_out(const gate::GateSkipped& skipped) REQUIRES(mutex_);
    void carry_out(const gate::GateAnswers& answers) REQUIRES(mutex_);
    void carry_out(const gate::StrayReply& stray) REQUIRES(mutex_);
    void send_frame(const gate::CommandFrame& frame) REQUIRES(mutex_);

    // One reply with a good checksum: its first byte, function code and
    // status word, and when its first byte was read.
    void take_checked_reply(int address, unsigned char function, unsigned short code,
                            gate::Clock::time_point began) EXCLUDES(mutex_);
    // The bus device is gone: "uart PATH lost: REASON" on standard error.
    void lose_bus(const std::string& reason) EXCLUDES(mutex_);
    // The device opened again: "uart PATH reopened", then the commanded
    // colour on every gate.
    void bus_reopened(std::shared_ptr<gate::BusLink> bus, gate::Clock::time_point now)
        EXCLUDES(mutex_);
    // systemd's STATUS: the gates acknowledged out of all, the bus, the broker
    // and the skipped gates (gate/health_line.h).
    std::string health_line() EXCLUDES(mutex_);
    // The health message's facts, `uptime` since the start.
    gate::HealthReport health_report(gate::Clock::duration uptime) EXCLUDES(mutex_);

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
    const std::string health_topic_;
    const bool resume_colour_;
    // The real surroundings when the specified constructors made them (null
    // otherwise), and the surroundings in use.
    const std::unique_ptr<gate::OwnedEnvironment> real_;
    const gate::Environment env_;

    // The controller's exclusion. Not recursive.
    tools::Mutex mutex_;
    GateState current_gate_ GUARDED_BY(mutex_) = GATE_RED;
    gate::CommandQueue cmd_queue_ GUARDED_BY(mutex_);
    // The open bus device; null while it is gone (or never opened), when the
    // polling loop tries to open it again, and replaces it. Read by the
    // polling loop alone; every write to it is made under mutex_.
    std::shared_ptr<gate::BusLink> bus_ GUARDED_BY(mutex_);
    // A write on another thread found the device gone: its errno.
    int write_error_ GUARDED_BY(mutex_) = 0;
    // The polling loop has read reply bytes that it has not taken as a reply
    // yet (as of its last read).
    bool reply_gathering_ GUARDED_BY(mutex_) = false;
    // The accepted requests, loaded before the subscription exists.
    gate::RequestHistory history_ GUARDED_BY(mutex_);
    // Since the failsafe colour came, in its outage and until a request is
    // accepted: the standing order it replaced, and that order's payload
    // once the broker has sent it again.
    std::optional<gate::RequestDigest> failsafe_replaced_ GUARDED_BY(mutex_);
    std::optional<std::vector<unsigned char>> held_over_ GUARDED_BY(mutex_);

    // Atomics, for any thread.
    std::atomic<unsigned long> accepted_requests_{0};  // since the start, as the next three
    std::atomic<unsigned long> ignored_requests_{0};   // retained, already taken
    std::atomic<unsigned long> dropped_requests_{0};   // refused
    std::atomic<unsigned long> failsafes_{0};          // failsafe colours commanded
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
};
