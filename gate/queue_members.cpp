// The controller's members over the command queue and the status vocabulary.
#include "gate/barrier_gate_control.h"
#include "gate/command_queue.h"
#include "gate/gate_status.h"

gate::CommandQueueView BarrierGateControl::queue_view() {
    return gate::CommandQueueView(cmd_queue_, current_gate_, in_flight_, *uart_);
}

void BarrierGateControl::gate_control(int, GateState state) {
    queue_view().replace(barrier_map_, state);
}

void BarrierGateControl::Exc_Barrier(int kind, unsigned short code) {
    queue_view().exchange(kind, code);
}

BarrierGateControl::GateState BarrierGateControl::cvt_gate_status(const std::string& text) {
    return gate::state_from_text(text);
}

std::string BarrierGateControl::cvt_gate_status(const GateState& state) {
    return gate::state_text(state);
}

std::string BarrierGateControl::cvt_gate_status(const unsigned short& code) {
    return gate::status_code_text(code);
}
