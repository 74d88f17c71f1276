// The polling loop: reads the gate bus without waiting, gathers and checks
// replies, keeps the command queue moving and publishes the status report.
#include <algorithm>
#include <thread>

#include "gate/barrier_gate_control.h"
#include "gate/bus_timing.h"
#include "gate/command_frame.h"
#include "gate/reply_check.h"
#include "gate/reply_framer.h"
#include "gate/status_report.h"
#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "tools/log_line.h"
#include "tools/systemd_notify.h"
#include "uart/uart.h"

namespace {

constexpr auto kPassPause = std::chrono::milliseconds(1);
// While a reply is coming in, its last byte is seen at most this late; the
// t3.5 that must follow it is measured from that read.
constexpr auto kGatheringPassPause = std::chrono::microseconds(250);
constexpr unsigned char kResendRequest = 0x0F;
const std::string kReportRule(38, '-');

// A pass sleeps 1 ms on a quiet bus. While reply bytes are being gathered it
// sleeps a quarter of that, and never past the moment the reply falls due, so
// that the next command follows a reply's last byte by little more than t3.5.
void pause_until_next_pass(const gate::ReplyFramer& framer, gate::Clock::time_point now) {
    gate::Clock::duration pause = kPassPause;
    if (framer.gathering()) {
        pause = std::min<gate::Clock::duration>(kGatheringPassPause,
                                                framer.next_deadline(now) - gate::Clock::now());
    }
    if (pause > gate::Clock::duration::zero()) {
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

void BarrierGateControl::exec() {
    running_ = true;
    gate::ReplyFramer framer(gate::inter_frame_gap(gate::kBusBaud), bus_options_.frame_timeout);
    gate::Clock::time_point last_report = gate::Clock::now();
    gate::FailsafeWatch failsafe(failsafe_.after, last_report);
    tools::SystemdNotifier systemd;
    unsigned short relay_code = 0;
    while (running_ && !stop_requested_) {
        const gate::Clock::time_point now = gate::Clock::now();
        if (systemd.enabled()) {
            tell_systemd(systemd, now);
        }
        if (!failsafe_.colour.empty() &&
            failsafe.due(now, mqtt_dataio::client::ins().connected())) {
            command_failsafe();
        }
        if (gate::report_due(last_report, now)) {
            publish_report(relay_code);
            last_report = now;
        }
        const int n = uart_->read(framer.space(), framer.space_left());
        if (n > 0) {
            framer.appended(static_cast<std::size_t>(n), gate::Clock::now());
        }
        take_reply(framer, now, relay_code);
        if (!framer.gathering()) {
            tick(now);
        }
        pause_until_next_pass(framer, now);
    }
}

void BarrierGateControl::tell_systemd(tools::SystemdNotifier& systemd,
                                      gate::Clock::time_point now) {
    systemd.ready();
    systemd.keep_alive(now);
    if (systemd.status_due(now)) {
        systemd.status(health_line());
    }
}

std::string BarrierGateControl::health_line() {
    std::size_t answering = 0;
    bool bus_open = false;
    {
        tools::MutexLock lock(mutex_);
        for (const auto& gate : barrier_map_) {
            const auto view = cmd_queue_.gates().find(gate.first);
            answering += view == cmd_queue_.gates().end() || view->second.answering ? 1 : 0;
        }
        bus_open = uart_->getFd() >= 0;
    }
    return std::to_string(answering) + "/" + std::to_string(barrier_map_.size()) +
           " gates answering, bus " + (bus_open ? "open" : "lost") + ", broker " +
           (mqtt_dataio::client::ins().connected() ? "connected" : "not connected");
}

void BarrierGateControl::publish_report(unsigned short relay_code) {
    if (!quiet_) {
        tools::LogLine(std::cout) << kReportRule;
    }
    GateState shown;
    {
        tools::MutexLock lock(mutex_);
        shown = current_gate_;
    }
    const std::string text = gate::status_report_json(self_id_, relay_code, cvt_gate_status(shown));
    if (!quiet_) {
        tools::LogLine(std::cout) << "publish traffic light states: " << text;
    }
    report_pub_->publish(std::vector<unsigned char>(text.begin(), text.end()));
}

void BarrierGateControl::take_reply(gate::ReplyFramer& framer, gate::Clock::time_point now,
                                    unsigned short& relay_code) {
    if (!framer.gathering()) {
        return;
    }
    std::optional<gate::CommandFrame> echo;
    if (bus_options_.local_echo) {
        tools::MutexLock lock(mutex_);
        echo = cmd_queue_.last_sent();
    }
    const std::optional<gate::Bytes> reply = framer.take(now, echo ? &*echo : nullptr);
    if (reply && !reply->empty()) {
        handle_reply(*reply, relay_code);
    }
}

void BarrierGateControl::handle_reply(const std::vector<unsigned char>& reply,
                                      unsigned short& relay_code) {
    if (quiet_ && gate::checksum_passes(reply.data(), reply.size())) {
        tools::set_stdout_hex();  // as its dump would have
    } else {
        gate::dump_reply(reply);
    }
    const std::optional<gate::ReplyFields> fields = gate::check_reply(reply, quiet_);
    if (!fields) {
        if (reply.size() >= gate::kShortestReply) {
            // Long enough to be a reply: its checksum failed.
            tools::MutexLock lock(mutex_);
            cmd_queue_.bad_checksum();
        }
        return;
    }
    relay_code = fields->status;
    const bool status = fields->function == gate::kFunctionReadHoldingRegisters;
    if (!status && fields->function != kResendRequest) {
        tools::LogLine(std::cout) << "unknown func code: " << unsigned{fields->function};
    }
    tools::MutexLock lock(mutex_);
    perform(cmd_queue_.reply(gate::GateReply{fields->address, status, fields->status},
                             gate::Clock::now()));
}
