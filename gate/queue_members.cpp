// The controller's members over the command queue and the status vocabulary:
// the queue decides, these carry its actions out.
#include <type_traits>

#include "gate/barrier_gate_control.h"
#include "gate/gate_status.h"
#include "tools/hex_dump.h"
#include "tools/log_line.h"
#include "uart/uart.h"

void BarrierGateControl::gate_control(int, GateState state) {
    perform(cmd_queue_.replace(barrier_map_, state, gate::Clock::now()));
}

void BarrierGateControl::Exc_Barrier(int kind, unsigned short code) {
    const gate::Clock::time_point now = gate::Clock::now();
    perform(kind == kStatusReply ? cmd_queue_.status_reply(code, now)
                                 : cmd_queue_.other_reply(now));
}

void BarrierGateControl::perform(const gate::Actions& actions) {
    for (const gate::Action& action : actions) {
        if (const auto* send = std::get_if<gate::SendFrame>(&action)) {
            send_frame(send->frame);
        } else if (const auto* status = std::get_if<gate::RecordStatus>(&action)) {
            record_status(status->code);
        } else if (const auto* skipped = std::get_if<gate::GateSkipped>(&action)) {
            tools::LogLine(std::cerr) << "no reply from gate " << skipped->id << ", skipped";
        }
    }
}

void BarrierGateControl::send_frame(const gate::CommandFrame& frame) {
    // One line with the dump that printf_hex would write, so that it cannot
    // interleave with a line of the other thread.
    tools::LogLine(std::cout) << "exc send relay control cmd: "
                              << hex_text(frame.data(), frame.size());
    gate::CommandFrame bytes = frame;
    uart_->write(bytes.data(), bytes.size());
}

void BarrierGateControl::record_status(unsigned short code) {
    current_gate_ = static_cast<GateState>(code);
    tools::LogLine(std::cout) << "gate code: " << code
                              << ", barrier gate status: " << gate::status_code_text(code);
}

void BarrierGateControl::check_response_timeout(gate::Clock::time_point now) {
    tools::MutexLock lock(mutex_);
    perform(cmd_queue_.check_timeout(now));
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
