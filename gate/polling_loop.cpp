/*
 * Drives the controller: each pass serves the service manager, the failsafe watches, the bus, the
 * command queue and the broker, then pauses with the nearest deadline in hand. Bytes go from
 * read_or_find_lost() into framer_, and a finished reply passes through take_reply(),
 * handle_reply() and take_checked_reply() to the queue, whose answer perform() carries out. The
 * queue, the bus handle, the history and the current colour are used under the controller's
 * mutex_, while publishing and opening the bus happen outside it. A lost bus is closed by
 * lose_bus() and brought back by try_reopen() and bus_reopened().
 */
#include "gate/polling_loop.h"

#include <algorithm>
#include <utility>

#include "gate/bus_timing.h"
#include "gate/command_frame.h"
#include "gate/health_line.h"
#include "gate/reply_check.h"
#include "gate/status_report.h"
#include "tools/error_text.h"
#include "tools/log_line.h"
#include "tools/printable.h"
#include "tools/version.h"

namespace {

constexpr auto kPassPause = std::chrono::milliseconds(1);
// While a reply is coming in, its last byte is seen at most this late; the
// t3.5 that must follow it is measured from that read.
constexpr auto kGatheringPassPause = std::chrono::microseconds(250);
constexpr unsigned char kResendRequest = 0x0F;
const std::string kReportRule(38, '-');
// A report is due 1001 whole milliseconds after the last one.
constexpr auto kReportPeriod = std::chrono::milliseconds(1001);

}  // namespace

// started_ is copied from last_report_, so last_report_ must be declared before it in the class:
// members are initialised in the order of declaration, not of this list. The first report comes
// one period after the start.
BarrierGateControl::PollingLoop::PollingLoop(BarrierGateControl& controller)
    : c_(controller),
      framer_(gate::inter_frame_gap(gate::kBusBaud), controller.bus_options_.frame_timeout),
      outages_(controller.failsafe_.after, controller.env_.clock.now()),
      last_report_(controller.env_.clock.now()),
      started_(last_report_) {
    if (c_.failsafe_.after_silence) {
        silence_.emplace(*c_.failsafe_.after_silence, last_report_);
    }
    tools::MutexLock lock(c_.mutex_);
    if (!c_.bus_) {
        // A start without a bus is treated like a bus lost just now, so the reopening in
        // read_bus() covers both.
        bus_lost_ = true;
        reopen_.lost(last_report_);
    }
}

void BarrierGateControl::PollingLoop::run() {
    while (c_.running_ && !c_.stop_requested_) {
        const gate::Clock::time_point now = c_.env_.clock.now();
        pass(now);
        c_.env_.clock.pause(pause_after(now), next_deadline(now));
    }
    // The last changes must be offered before finish(), and `true` offers them even while a sweep
    // is waiting.
    offer_history(true);
    c_.env_.state.finish();
    if (!c_.gate_status_topic_.empty()) {
        // Under MQTT an empty retained payload removes the retained message, so no stale state
        // stays on the broker after the stop.
        clear_gate_states();
    }
    if (!c_.health_topic_.empty()) {
        c_.env_.broker.publish_retained(c_.health_topic_, {});
    }
}

// Reading comes before take_reply() and that before tick(), so a reply completed in this pass
// reaches the queue before the queue acts on the time. While bytes are still being gathered tick()
// is left out, which keeps the queue from acting in the middle of a reply.
void BarrierGateControl::PollingLoop::pass(gate::Clock::time_point now) {
    if (c_.env_.manager.enabled()) {
        tell_systemd(now);
    }
    if (c_.failsafe_.colour) {
        watch_outage(now);
    }
    if (silence_) {
        watch_silence(now);
    }
    if (gate::report_due(last_report_, now)) {
        publish_report();
        // Set to the time of this pass, not moved on by one period: after a long pass one report
        // goes out, not a burst to catch up.
        last_report_ = now;
    }
    read_bus(now);
    take_reply(now);
    if (!framer_.gathering()) {
        tick(now);
    }
    if (!c_.gate_status_topic_.empty()) {
        publish_gate_states(now);
    }
    if (!c_.health_topic_.empty()) {
        publish_health(now);
    }
    offer_history(false);
}

void BarrierGateControl::PollingLoop::watch_outage(gate::Clock::time_point now) {
    // due() has to run on every pass, as it also tracks the presence from which in_outage()
    // answers. The end of an outage is passed on only if the failsafe colour came in it, and then
    // once.
    if (outages_.due(now, c_.env_.broker.present(now))) {
        c_.command_failsafe();
        failsafe_came_ = true;
    } else if (failsafe_came_ && !outages_.in_outage()) {
        failsafe_came_ = false;
        c_.failsafe_outage_over();
    }
}

void BarrierGateControl::PollingLoop::watch_silence(gate::Clock::time_point now) {
    const unsigned long accepted = c_.accepted_requests_;
    // Only a difference in the count is seen, so several requests since the last pass restart the
    // silence once, at the time of this pass. This comes before due(), so a request just accepted
    // holds back a failsafe that would fall due now.
    if (accepted != accepted_seen_) {
        accepted_seen_ = accepted;
        silence_->accepted(now);
    }
    if (silence_->due(now)) {
        c_.command_silence_failsafe();
    }
}

// A pass sleeps 1 ms on a quiet bus. While reply bytes are being gathered it
// sleeps a quarter of that, and never past the moment the reply falls due, so
// that the next command follows a reply's last byte by little more than t3.5.
gate::Clock::duration BarrierGateControl::PollingLoop::pause_after(gate::Clock::time_point now) {
    if (!framer_.gathering()) {
        return kPassPause;
    }
    // The clock is read again because the pass itself took time since `now`. With 100 microseconds
    // left until the reply falls due the pause is 100, not 250.
    return std::min<gate::Clock::duration>(kGatheringPassPause,
                                           framer_.next_deadline(now) - c_.env_.clock.now());
}

gate::Clock::time_point BarrierGateControl::PollingLoop::next_deadline(
    gate::Clock::time_point now) {
    // The next report is always ahead, so there is a deadline even when nothing else waits.
    gate::Clock::time_point next = last_report_ + kReportPeriod;
    const auto consider = [&next](gate::Clock::time_point t) { next = std::min(next, t); };
    if (framer_.gathering()) {
        consider(framer_.next_deadline(now));
    }
    if (bus_lost_) {
        consider(reopen_.next_try());
    }
    {
        tools::MutexLock lock(c_.mutex_);
        if (const auto queue = c_.cmd_queue_.next_deadline()) {
            consider(*queue);
        }
    }
    if (const auto gates = gate_states_.next_due()) {
        consider(*gates);
    }
    if (!c_.health_topic_.empty()) {
        if (const auto health = health_.next_due()) {
            consider(*health);
        }
    }
    if (c_.failsafe_.colour) {
        if (const auto outage = outages_.next_deadline()) {
            consider(*outage);
        }
    }
    if (silence_) {
        if (const auto silence = silence_->next_deadline()) {
            consider(*silence);
        }
    }
    // A moment already past, such as the time_point::min() a feed gives for "at once", is raised
    // to `now`.
    return std::max(next, now);
}

void BarrierGateControl::PollingLoop::read_bus(gate::Clock::time_point now) {
    if (bus_lost_) {
        if (reopen_.due(now)) {
            try_reopen(now);
        }
        return;
    }
    if (const std::optional<std::string> lost = read_or_find_lost()) {
        // read_or_find_lost() has released mutex_ by now, and lose_bus() takes it itself.
        c_.lose_bus(*lost);
        bus_lost_ = true;
        reopen_.lost(now);
    }
}

std::optional<std::string> BarrierGateControl::PollingLoop::read_or_find_lost() {
    // Under the exclusion, so that a request never finds the bytes neither
    // waiting on the device nor gathered here.
    tools::MutexLock lock(c_.mutex_);
    // A failed write is noted in write_error_ and counts here as a lost bus. The exchange clears
    // it, so that it is not held against the bus once reopened.
    if (c_.write_error_ != 0) {
        return tools::error_text(std::exchange(c_.write_error_, 0));
    }
    const gate::LinkRead got = c_.bus_->read_waiting(framer_.space(), framer_.space_left());
    if (got.count > 0) {
        // Stamped with the time after the read, not with that of the pass, since the silence that
        // ends a reply is measured from here.
        framer_.appended(got.count, c_.env_.clock.now());
    }
    c_.reply_gathering_ = framer_.gathering();
    return got.lost;
}

void BarrierGateControl::PollingLoop::try_reopen(gate::Clock::time_point now) {
    // Opened without the lock, so a slow device does not hold up those who need mutex_. After a
    // failure reopen_ sets the next try.
    std::shared_ptr<gate::BusLink> bus = c_.env_.bus.open(true);
    if (!bus) {
        reopen_.failed(now);
        return;
    }
    bus_lost_ = false;
    c_.bus_reopened(std::move(bus), now);
}

void BarrierGateControl::PollingLoop::take_reply(gate::Clock::time_point now) {
    if (!framer_.gathering()) {
        return;
    }
    std::optional<gate::CommandFrame> echo;
    if (c_.bus_options_.local_echo) {
        tools::MutexLock lock(c_.mutex_);
        // The frame is copied under the lock; the framer gets it to tell the adapter's echo from
        // the reply.
        echo = c_.cmd_queue_.last_sent();
    }
    // Read before take(), which may end the gathering this time belongs to.
    const gate::Clock::time_point began = framer_.began();
    const std::optional<gate::Bytes> reply = framer_.take(now, echo ? &*echo : nullptr);
    if (!reply) {
        return;
    }
    // No value means that the reply is not finished. An empty one has nothing to handle, but the
    // gathering may be over and the flag below must still be cleared.
    if (!reply->empty()) {
        handle_reply(*reply, began);
    }
    if (!framer_.gathering()) {
        // A request need not wait for the next read any more.
        tools::MutexLock lock(c_.mutex_);
        c_.reply_gathering_ = false;
    }
}

void BarrierGateControl::PollingLoop::handle_reply(const gate::Bytes& reply,
                                                   gate::Clock::time_point began) {
    // In quiet mode a reply is dumped only if its checksum fails.
    if (c_.quiet_ && gate::checksum_passes(reply.data(), reply.size())) {
        tools::set_stdout_hex();  // as its dump would have
    } else {
        gate::dump_reply(reply);
    }
    const std::optional<gate::ReplyFields> fields = gate::check_reply(reply, c_.quiet_);
    if (!fields) {
        // Fewer bytes than the shortest reply are dropped without telling the queue, so they do
        // not count as a checksum error.
        if (reply.size() >= gate::kShortestReply) {
            // Long enough to be a reply: its checksum failed.
            tools::MutexLock lock(c_.mutex_);
            c_.cmd_queue_.bad_checksum();
        }
        return;
    }
    // The report shows the status of the last reply that passed the check, whichever gate it came
    // from.
    relay_code_ = fields->status;
    c_.take_checked_reply(fields->address, fields->function, fields->status, began);
}

void BarrierGateControl::PollingLoop::tick(gate::Clock::time_point now) {
    tools::MutexLock lock(c_.mutex_);
    // The queue's decision and its execution share one hold of the lock, so no other thread
    // changes the queue in between.
    c_.perform(c_.cmd_queue_.tick(now));
}

void BarrierGateControl::PollingLoop::publish_report() {
    if (!c_.quiet_) {
        tools::LogLine(std::cout) << kReportRule;
    }
    GateState shown;
    {
        tools::MutexLock lock(c_.mutex_);
        // Only the copy is made under the lock; the text is built and published outside it.
        shown = c_.current_gate_;
    }
    const std::string text =
        gate::status_report_json(c_.self_id_, relay_code_, c_.cvt_gate_status(shown));
    if (!c_.quiet_) {
        tools::LogLine(std::cout) << "publish traffic light states: " << text;
    }
    c_.env_.broker.publish_report(gate::Bytes(text.begin(), text.end()));
}

void BarrierGateControl::PollingLoop::publish_gate_states(gate::Clock::time_point now) {
    gate::BrokerSide& broker = c_.env_.broker;
    if (!broker.connected()) {
        return;  // every gate is sent after the next connection
    }
    // Read before the views are taken: a connection made after this line shows as a new count on
    // the next pass, and every gate is then sent again.
    const unsigned long made = broker.connections();
    {
        tools::MutexLock lock(c_.mutex_);
        // Taken on a new connection too, which empties the queue's list of changes; gates()
        // already contains them in that case.
        const std::map<int, gate::GateView> changed = c_.cmd_queue_.take_changed();
        if (made != connections_) {
            connections_ = made;
            gate_states_.everything(c_.cmd_queue_.gates());
        } else {
            gate_states_.changed(changed);
        }
    }
    for (const auto& gate : gate_states_.due(now)) {
        const gate::GateView& view = gate.second;
        const std::string text = gate::gate_status_json(
            c_.self_id_, gate.first, view,
            view.replied_at ? std::optional(c_.env_.clock.utc(*view.replied_at)) : std::nullopt);
        broker.publish_retained(c_.gate_status_topic_ + "/" + std::to_string(gate.first),
                                gate::Bytes(text.begin(), text.end()));
    }
}

void BarrierGateControl::PollingLoop::publish_health(gate::Clock::time_point now) {
    gate::BrokerSide& broker = c_.env_.broker;
    if (!broker.connected()) {
        return;  // it goes out after the next connection
    }
    const gate::HealthReport report = c_.health_report(now - started_);
    // A true result has already marked the report as sent, so the publishing must follow.
    if (health_.due(now, report, broker.connections())) {
        const std::string text = gate::health_json(report);
        broker.publish_retained(c_.health_topic_, gate::Bytes(text.begin(), text.end()));
    }
}

void BarrierGateControl::PollingLoop::tell_systemd(gate::Clock::time_point now) {
    gate::ServiceManager& manager = c_.env_.manager;
    manager.ready();
    manager.keep_alive(now);
    // The line is built only when it is due, as that takes the lock and looks at every gate.
    if (manager.status_due(now)) {
        manager.status(c_.health_line());
    }
}

void BarrierGateControl::PollingLoop::offer_history(bool at_end) {
    std::optional<gate::RequestHistory> record;
    {
        tools::MutexLock lock(c_.mutex_);
        // During the run a waiting sweep goes first and the history is offered on a later pass.
        // The record and its change count are taken under one lock, so a change made after the
        // copy has a different count and is offered next time.
        if (c_.history_.changes() == offered_changes_ ||
            (!at_end && c_.cmd_queue_.sweep_waiting())) {
            return;
        }
        record = c_.history_;
        offered_changes_ = c_.history_.changes();
    }
    c_.env_.state.offer(std::move(*record));
}

void BarrierGateControl::PollingLoop::clear_gate_states() {
    for (const auto& gate : c_.barrier_map_) {
        c_.env_.broker.publish_retained(c_.gate_status_topic_ + "/" + std::to_string(gate.first),
                                        {});
    }
}

void BarrierGateControl::exec() {
    // Set before the loop starts, as run() returns to its closing steps as soon as it finds
    // running_ false.
    running_ = true;
    PollingLoop(*this).run();
}

void BarrierGateControl::take_checked_reply(int address, unsigned char function,
                                            unsigned short code, gate::Clock::time_point began) {
    // Function 0x0F is passed on as a reply without status and without a warning. Any other
    // unknown code is logged, but still reaches the queue in the same way.
    const bool status = function == gate::kFunctionReadHoldingRegisters;
    if (!status && function != kResendRequest) {
        tools::LogLine(std::cout, tools::Priority::kWarning)
            << "unknown func code: " << unsigned{function};
    }
    tools::MutexLock lock(mutex_);
    // `began` is when the reply started to come in; the clock is read again for the time at which
    // it is handled.
    perform(cmd_queue_.reply(gate::GateReply{address, status, code, began}, env_.clock.now()));
}

void BarrierGateControl::lose_bus(const std::string& reason) {
    {
        tools::MutexLock lock(mutex_);
        // The queue is told and the handle dropped under one lock. From then on a null bus_ is
        // what marks the bus as lost in the health figures.
        cmd_queue_.bus_lost();
        bus_->close();
        bus_.reset();
    }
    tools::LogLine(std::cerr, tools::Priority::kWarning)
        << "uart " << tools::printable(uart_name_) << " lost: " << reason;
}

void BarrierGateControl::bus_reopened(std::shared_ptr<gate::BusLink> bus,
                                      gate::Clock::time_point now) {
    tools::LogLine(std::cerr) << "uart " << tools::printable(uart_name_) << " reopened";
    tools::MutexLock lock(mutex_);
    // The new bus is in place before perform() carries out what the queue asks for.
    bus_ = std::move(bus);
    perform(cmd_queue_.bus_found(barrier_map_, now));
}

gate::HealthReport BarrierGateControl::health_report(gate::Clock::duration uptime) {
    gate::HealthReport report;
    GateState commanded;
    {
        tools::MutexLock lock(mutex_);
        // The gates' figures and the colour are copied under one lock, so they belong to the same
        // moment.
        report.health = gate::gates_health(cmd_queue_, barrier_map_, bus_ != nullptr);
        commanded = current_gate_;
    }
    report.self_id = self_id_;
    report.version = tools::kVersion;
    report.uptime_s = std::chrono::duration_cast<std::chrono::seconds>(uptime).count();
    report.commanded = cvt_gate_status(commanded);
    report.state_saved = !env_.state.failing();
    const unsigned long connections = env_.broker.connections();
    // The first connection is not a reconnection: three connections give 2. The test for 0 keeps
    // the unsigned subtraction from wrapping round to a huge number.
    report.counters = gate::HealthCounters{accepted_requests_, ignored_requests_, dropped_requests_,
                                           connections > 0 ? connections - 1 : 0, failsafes_};
    return report;
}

std::string BarrierGateControl::health_line() {
    gate::Health health;
    {
        tools::MutexLock lock(mutex_);
        health = gate::gates_health(cmd_queue_, barrier_map_, bus_ != nullptr);
    }
    // gates_health() leaves this member to its caller; the broker is asked after the lock is
    // released.
    health.broker_connected = env_.broker.connected();
    return gate::health_line(health);
}
