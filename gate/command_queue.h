// The queue of pending gate commands and its exchange steps, acting on state
// that BarrierGateControl owns. The controller's gate_control and Exc_Barrier
// are replace() and exchange(); the polling loop's response time-out is
// on_response_timeout(). Keeping them apart from the controller lets the queue
// be driven on a bare serial port.
//
// A view: it holds references and owns nothing. Not thread-safe.
// REQUIRES: controller mutex held, for every call.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "gate/barrier_gate_control.h"
#include "gate/in_flight.h"

namespace kelvo {
class Uart;
}

namespace gate {

using CommandQueue = std::deque<BarrierGateControl::roadside_info_barrier>;
class CommandQueueView {
  public:
    CommandQueueView(CommandQueue& queue, BarrierGateControl::GateState& current_gate,
                     InFlight& in_flight, kelvo::Uart& port);

    // Drops every pending command, the one in flight included, queues `state`
    // for each gate of `gates` in ascending address and sends the first.
    void replace(const std::map<int, std::string>& gates, BarrierGateControl::GateState state);

    // kind 3: a status reply with status word `code` arrived. With the queue
    // idle it becomes the current gate state and is logged on standard output;
    // otherwise the front command is acknowledged and the next one sent. Any
    // other kind sends the front command again. An idle queue sends nothing.
    void exchange(int kind, unsigned short code);

    // When the command in flight has waited longer than `timeout` since it was
    // last sent, sends it again, or, once `max_resends` time-out resends have
    // gone out, writes "no reply from gate N, skipped" on standard error, drops
    // it and sends the next gate's command.
    void on_response_timeout(Clock::time_point now, Clock::duration timeout, int max_resends);

  private:
    void advance();
    void send_front();

    CommandQueue& queue_;
    BarrierGateControl::GateState& current_gate_;
    InFlight& in_flight_;
    kelvo::Uart& port_;
};

}  // namespace gate
