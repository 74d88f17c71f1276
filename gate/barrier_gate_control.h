// BarrierGateControl: the one gate controller of the service.
//
// It owns the serial port of one gate bus, the MQTT publisher of its status
// report, the MQTT subscriber of its control requests, its copy of the Barrier
// map and the queue of pending gate commands, one per gate, whose front entry
// is the command on the bus.
//
// Threads: the main thread constructs it, runs exec() and destroys it; the MQTT
// network thread calls on_control_request. The queue, current_gate_ and the
// writes to the port are guarded by mutex_, which the callers of gate_control
// and Exc_Barrier take (never those two themselves). The MQTT client's table
// lock is always taken before mutex_, never the other way round.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gate/bus_options.h"
#include "gate/controller_settings.h"
#include "gate/failsafe.h"
#include "gate/in_flight.h"
#include "gate/retained_requests.h"

namespace kelvo {
class Uart;
}

namespace gate {
class CommandQueueView;
class ReplyFramer;
}  // namespace gate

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

    // One pending gate command.
    struct roadside_info_barrier {
        int id;           // bus address of the gate: its Barrier map key
        GateState state;  // the colour to command there
    };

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
    // first command. The first argument is unused. REQUIRES: mutex_ held.
    void gate_control(int, GateState state);

    // kind 3: a status reply with status word `code` acknowledges the command in
    // flight and the next one is sent (with the queue idle, the word becomes
    // current_gate_ and is logged). Any other kind sends the front command
    // again. REQUIRES: mutex_ held.
    void Exc_Barrier(int kind, unsigned short code);

    // The polling loop: reads and checks gate replies, keeps the queue moving
    // and publishes the status report about once a second. Main thread only;
    // returns when running_ is found false.
    void exec();
    // Ends exec() at its next pass, also when it has not started yet. Any
    // thread may call it.
    void stop();

    // The longest control request taken, in bytes.
    static constexpr std::size_t kLargestRequest = 65536;

    // A control request: a payload of more than 65536 bytes is dropped before
    // parsing, and one nested deeper than 32 while parsing ("drop control
    // request: " and the reason on standard error); then the request is parsed,
    // checked and obeyed. Runs on the MQTT network thread with the client's
    // table lock held. Never throws.
    void on_control_request(const std::vector<unsigned char>& payload);

    // The reply step of one pass of exec(): when the bytes gathered in
    // `framer` are complete at `now`, they are dumped, checked and handed to
    // the command queue as one reply, and a good one's status word is stored
    // in `relay_code`. Public so that the reply path can also be driven on a
    // clock of the caller's, without the loop's sleeps. Main thread only;
    // takes mutex_ itself.
    void take_reply(gate::ReplyFramer& framer, gate::Clock::time_point now,
                    unsigned short& relay_code);

  private:
    BarrierGateControl(const gate::ControllerSettings& settings,
                       const std::map<int, std::string>& barrier_map,
                       const std::string& init_light);
    void init();

    // Handler of the control subscriber: a retained request taken already
    // is dropped ("retained control request already taken, ignored" on
    // standard output); every other one goes to on_control_request.
    void on_control_message(const std::vector<unsigned char>& payload,
                            const mqtt_dataio::message_flags& flags);
    // Steps of an accepted request, also taken for the failsafe colour: the
    // queue for every gate, the change line, current_gate_.
    // REQUIRES: mutex_ held.
    void command_colour(GateState state);
    // The failsafe colour, once the broker has been lost long enough.
    void command_failsafe();

    gate::CommandQueueView queue_view();  // REQUIRES: mutex_ held while it is used
    void publish_report(unsigned short relay_code);
    void handle_reply(const std::vector<unsigned char>& reply, unsigned short& relay_code);

    std::string self_id_;
    std::string uart_name_;
    std::string report_topic_;
    std::string control_topic_;
    std::string init_light_;
    std::shared_ptr<kelvo::Uart> uart_;
    GateState current_gate_ = GATE_RED;  // guarded by mutex_
    std::shared_ptr<mqtt_dataio::publisher<std::vector<unsigned char>>> report_pub_;
    std::shared_ptr<mqtt_dataio::subscriber<std::vector<unsigned char>>> control_sub_;
    std::atomic<bool> running_{false};
    std::map<int, std::string> barrier_map_;
    std::deque<roadside_info_barrier> cmd_queue_;  // guarded by mutex_
    gate::BusOptions bus_options_;
    gate::FailsafeOptions failsafe_;
    gate::InFlight in_flight_;         // guarded by mutex_
    gate::RetainedRequests retained_;  // network thread only
    std::atomic<bool> stop_requested_{false};

    // The controller's exclusion over cmd_queue_, current_gate_ and the writes
    // to uart_. Not recursive.
    std::mutex mutex_;
};
