// The controller's members over the command queue and the status vocabulary:
// the queue decides, these carry its actions out.
#include <cerrno>

#include "gate/barrier_gate_control.h"
#include "gate/colour.h"
#include "gate/gate_status.h"
#include "gate/port_watch.h"
#include "tools/hex_dump.h"
#include "tools/log_line.h"

void BarrierGateControl::gate_control(int, GateState state) {
    mutex_.AssertHeld();
    // A reply that has come in but is not taken yet must be read first: it
    // would be taken for the answer to a frame sent now.
    const bool bus_quiet = !reply_gathering_ && !(bus_ && bus_->input_waiting());
    perform(cmd_queue_.replace(barrier_map_, gate::colour_of_value(state), env_.clock.now(),
                               bus_quiet));
}

void BarrierGateControl::Exc_Barrier(int kind, unsigned short code) {
    mutex_.AssertHeld();
    // A reply from the gate in flight, whichever it is.
    const int address = cmd_queue_.in_flight().value_or(0);
    const gate::Clock::time_point now = env_.clock.now();
    perform(cmd_queue_.reply(gate::GateReply{address, kind == kStatusReply, code, now}, now));
}

void BarrierGateControl::perform(const gate::Actions& actions) {
    for (const gate::Action& action : actions) {
        std::visit([this](const auto& a) REQUIRES(mutex_) { carry_out(a); }, action);
    }
}

void BarrierGateControl::carry_out(const gate::SendFrame& send) {
    send_frame(send.frame);
}

void BarrierGateControl::carry_out(const gate::IdleStatus& status) {
    tools::LogLine(std::cout) << "gate code: " << status.code
                              << ", barrier gate status: " << gate::status_code_text(status.code);
}

void BarrierGateControl::carry_out(const gate::GateSkipped& skipped) {
    if (skipped.refusing) {
        tools::LogLine(std::cerr, tools::Priority::kWarning)
            << "gate " << skipped.id << " refuses its command, skipped";
    } else {
        tools::LogLine(std::cerr, tools::Priority::kWarning)
            << "no reply from gate " << skipped.id << ", skipped";
    }
}

void BarrierGateControl::carry_out(const gate::GateAnswers& answers) {
    tools::LogLine(std::cerr) << "gate " << answers.id << " answers again";
}

void BarrierGateControl::carry_out(const gate::StrayReply& stray) {
    tools::LogLine(std::cerr, tools::Priority::kWarning)
        << "reply from gate " << stray.from << " while waiting for gate " << stray.waiting_for
        << " dropped";
}

void BarrierGateControl::send_frame(const gate::CommandFrame& frame) {
    // One line with the dump that printf_hex would write, so that it cannot
    // interleave with a line of the other thread.
    tools::LogLine(std::cout) << "exc send relay control cmd: "
                              << hex_text(frame.data(), frame.size());
    if (!bus_) {
        return;
    }
    const int error = bus_->write_frame(frame.data(), frame.size());
    if (error != 0 && gate::device_gone(error)) {
        write_error_ = error;  // the polling loop closes and reopens it
    }
}

BarrierGateControl::GateState BarrierGateControl::cvt_gate_status(const std::string& text) {
    return static_cast<GateState>(gate::command_value(gate::colour_from_text(text)));
}

std::string BarrierGateControl::cvt_gate_status(const GateState& state) {
    return gate::colour_text(gate::colour_of_value(state));
}

std::string BarrierGateControl::cvt_gate_status(const unsigned short& code) {
    return gate::status_code_text(code);
}
