#include "sim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "sim/event_line.h"
#include "tools/log_line.h"

namespace gatesim {

namespace {

WireTiming timing_of(const Options& options) {
    return options.baud ? WireTiming(*options.baud) : WireTiming();
}

}  // namespace

Simulator::Simulator(const Options& options, BusPort& port)
    : options_(options),
      port_(port),
      answering_(options.gates & ~options.silent),
      timing_(timing_of(options)),
      arrivals_(timing_),
      faults_(options.drop, options.corrupt, options.seed),
      noise_(options.noise_rate, options.seed, Clock::now()),
      transmitter_(port) {}

int Simulator::run(const StopSignals& stop) {
    std::string error;
    while (!stop.requested()) {
        const Wake wake = port_.wait(next_due(), stop.wait_mask());
        if (wake == Wake::kFailed) {
            tools::LogLine(std::cerr) << "gate-sim: ppoll: " << std::strerror(errno);
            return 1;
        }
        if (wake == Wake::kReadable) {
            const TimePoint read_at = Clock::now();
            const auto bytes = port_.read_available(error);
            if (!bytes) {
                tools::LogLine(std::cerr) << "gate-sim: " << error;
                return 1;
            }
            receive(*bytes, read_at);
        }
        transmitter_.write_due();
        write_noise();
    }
    return 0;
}

std::optional<TimePoint> Simulator::next_due() const {
    const auto reply = transmitter_.next_due();
    const auto noise = noise_.next_due();
    if (reply && noise) {
        return std::min(*reply, *noise);
    }
    return reply ? reply : noise;
}

void Simulator::receive(const Bytes& bytes, TimePoint read_at) {
    const std::vector<TimePoint> arrived = arrivals_.arrive(read_at, bytes.size());
    if (options_.echo) {
        transmitter_.send(timed_bytes(bytes, arrived, event_text("echo", bytes)));
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (const auto frame = scanner_.push(bytes[i])) {
            report_discarded();
            on_frame(*frame, arrived[i]);
        }
    }
    report_discarded();
}

void Simulator::report_discarded() {
    const Bytes discarded = scanner_.take_discarded();
    if (!discarded.empty()) {
        print_line(event_text("skip", discarded));
    }
}

void Simulator::on_frame(const Bytes& frame, TimePoint arrived) {
    print_line(event_text("rx", frame));
    const Command command = decode_command(frame.data());
    if (!answering_.test(command.address)) {
        return;
    }
    Bytes reply = status_reply(command.address, gates_.command(command.address, command.value));
    const Fate fate = faults_.apply(reply);
    if (fate == Fate::kDrop) {
        print_line(event_text("drop", reply));
        return;
    }
    const TimePoint start = std::max(arrived + timing_.silent_interval() + options_.reply_delay,
                                     transmitter_.busy_until());
    const std::string line = event_text("tx", reply, fate == Fate::kCorrupt ? "corrupted" : "");
    transmitter_.send(plan_reply(reply, start, timing_, options_.split_pause, line));
}

void Simulator::write_noise() {
    const Bytes noise = noise_.take_due(Clock::now());
    if (!noise.empty()) {
        port_.write_bytes(noise);
        print_line(event_text("noise", noise));
    }
}

}  // namespace gatesim
