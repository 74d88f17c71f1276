// The controller's members over the command queue and the status vocabulary.
#include "gate/barrier_gate_control.h"
#include "gate/command_queue.h"
#include "gate/gate_status.h"

void BarrierGateControl::gate_control(int, GateState state) {
    gate::CommandQueueView(cmd_queue_, current_gate_, *uart_).replace(barrier_map_, state);
}

void BarrierGateControl::Exc_Barrier(int kind, unsigned short code) {
    gate::CommandQueueView(cmd_queue_, current_gate_, *uart_).exchange(kind, code);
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
