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
#include "tools/error_text.h"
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
    gate::GateStatusFeed gate_states;
    unsigned long connections = 0;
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
        read_bus(framer, now);
        take_reply(framer, now, relay_code);
        if (!framer.gathering()) {
            tick(now);
        }
        if (!gate_status_topic_.empty()) {
            publish_gate_states(gate_states, connections, now);
        }
        pause_until_next_pass(framer, now);
    }
}

void BarrierGateControl::read_bus(gate::ReplyFramer& framer, gate::Clock::time_point now) {
    int write_error = 0;
    bool lost = false;
    {
        tools::MutexLock lock(mutex_);
        lost = port_lost_;
        std::swap(write_error, write_error_);
    }
    if (lost) {
        if (reopen_.due(now)) {
            try_reopen(now);
        }
        return;
    }
    if (write_error != 0) {
        lose_port(tools::error_text(write_error), now);
        return;
    }
    const gate::PortRead got = gate::read_port(*uart_, framer.space(), framer.space_left());
    if (got.lost) {
        lose_port(*got.lost, now);
    } else if (got.count > 0) {
        framer.appended(got.count, gate::Clock::now());
    }
}

void BarrierGateControl::lose_port(const std::string& reason, gate::Clock::time_point now) {
    {
        tools::MutexLock lock(mutex_);
        port_lost_ = true;
        cmd_queue_.bus_lost();
        uart_->close();
    }
    reopen_.lost(now);
    tools::LogLine(std::cerr) << "uart " << uart_name_ << " lost: " << reason;
}

void BarrierGateControl::try_reopen(gate::Clock::time_point now) {
    auto port = std::make_shared<kelvo::Uart>(uart_name_.c_str(), kelvo::Uart::kQuietOpen);
    if (port->getFd() < 0) {
        reopen_.failed(now);
        return;
    }
    port->setOpt(gate::kBusBaud, gate::kBusDataBits, gate::kBusParity, gate::kBusStopBits);
    tools::LogLine(std::cerr) << "uart " << uart_name_ << " reopened";
    tools::MutexLock lock(mutex_);
    uart_ = port;
    port_lost_ = false;
    perform(cmd_queue_.bus_found(barrier_map_, now));
}

void BarrierGateControl::publish_gate_states(gate::GateStatusFeed& feed, unsigned long& connections,
                                             gate::Clock::time_point now) {
    mqtt_dataio::client& mqtt = mqtt_dataio::client::ins();
    if (!mqtt.connected()) {
        return;  // every gate is sent after the next connection
    }
    const unsigned long made = mqtt.connections();
    {
        tools::MutexLock lock(mutex_);
        const std::map<int, gate::GateView> changed = cmd_queue_.take_changed();
        if (made != connections) {
            connections = made;
            feed.everything(cmd_queue_.gates());
        } else {
            feed.changed(changed);
        }
    }
    for (const auto& gate : feed.due(now)) {
        const std::string text = gate::gate_status_json(self_id_, gate.first, gate.second);
        mqtt.publish_retained(gate_status_topic_ + "/" + std::to_string(gate.first),
                              std::vector<unsigned char>(text.begin(), text.end()));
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
        bus_open = !port_lost_;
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
