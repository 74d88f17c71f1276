// The queue of pending gate commands and its one exchange step, acting on
// state that BarrierGateControl owns. The controller's gate_control and
// Exc_Barrier are these two calls; keeping them apart from the controller lets
// the queue be driven on a bare serial port.
//
// A view: it holds references and owns nothing. Not thread-safe.
// REQUIRES: controller mutex held, for every call.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "gate/barrier_gate_control.h"

namespace kelvo {
class Uart;
}

namespace gate {

using CommandQueue = std::deque<BarrierGateControl::roadside_info_barrier>;

class CommandQueueView {
  public:
    CommandQueueView(CommandQueue& queue, BarrierGateControl::GateState& current_gate,
                     kelvo::Uart& port);

    // Drops every pending command, the one in flight included, queues `state`
    // for each gate of `gates` in ascending address and sends the first.
    void replace(const std::map<int, std::string>& gates, BarrierGateControl::GateState state);

    // kind 3: a status reply with status word `code` arrived. With the queue
    // idle it becomes the current gate state and is logged on standard output;
    // otherwise the front command is acknowledged and the next one sent. Any
    // other kind sends the front command again. An idle queue sends nothing.
    void exchange(int kind, unsigned short code);

  private:
    void send_front();

    CommandQueue& queue_;
    BarrierGateControl::GateState& current_gate_;
    kelvo::Uart& port_;
};

}  // namespace gate
