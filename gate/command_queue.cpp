#include "gate/command_queue.h"

#include "gate/gate_status.h"
#include "tools/hex_dump.h"
#include "tools/log_line.h"
#include "uart/uart.h"

namespace gate {

namespace {
constexpr int kStatusReply = 3;
}

CommandQueueView::CommandQueueView(CommandQueue& queue, BarrierGateControl::GateState& current_gate,
                                   InFlight& in_flight, kelvo::Uart& port)
    : queue_(queue), current_gate_(current_gate), in_flight_(in_flight), port_(port) {}

void CommandQueueView::replace(const std::map<int, std::string>& gates,
                               BarrierGateControl::GateState state) {
    queue_.clear();
    for (const auto& gate : gates) {
        queue_.push_back({gate.first, state});
    }
    in_flight_.timeout_resends = 0;
    exchange(0, 0);
}

void CommandQueueView::exchange(int kind, unsigned short code) {
    if (kind != kStatusReply) {
        if (!queue_.empty()) {
            send_front();
        }
        return;
    }
    if (queue_.empty()) {
        current_gate_ = static_cast<BarrierGateControl::GateState>(code);
        tools::LogLine(std::cout) << "gate code: " << code
                                  << ", barrier gate status: " << status_code_text(code);
        return;
    }
    advance();
}

void CommandQueueView::on_response_timeout(Clock::time_point now, Clock::duration timeout,
                                           int max_resends) {
    if (queue_.empty() || now - in_flight_.sent_at <= timeout) {
        return;
    }
    if (in_flight_.timeout_resends < max_resends) {
        ++in_flight_.timeout_resends;
        send_front();
        return;
    }
    tools::LogLine(std::cerr) << "no reply from gate " << queue_.front().id << ", skipped";
    advance();
}

void CommandQueueView::advance() {
    queue_.pop_front();
    in_flight_.timeout_resends = 0;
    if (!queue_.empty()) {
        send_front();
    }
}

void CommandQueueView::send_front() {
    const auto& front = queue_.front();
    CommandFrame frame = build_command_frame(front.id, front.state);
    // One line with the dump that printf_hex would write, so that it cannot
    // interleave with a line of the other thread.
    tools::LogLine(std::cout) << "exc send relay control cmd: "
                              << hex_text(frame.data(), frame.size());
    port_.write(frame.data(), frame.size());
    in_flight_.last_frame = frame;
    in_flight_.sent_any = true;
    in_flight_.sent_at = Clock::now();
}

}  // namespace gate
