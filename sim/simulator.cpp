#include "sim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <iostream>

#include "sim/event_line.h"
#include "sim/poll_wait.h"
#include "tools/error_text.h"
#include "tools/log_line.h"

namespace gatesim {

namespace {

// The random part of the reply delays has a stream of its own, from the seed
// but not drawn alike with the drops and corruptions.
constexpr std::uint32_t kLatenessStream = 0x9E3779B9;

WireTiming timing_of(const std::optional<unsigned>& baud) {
    return baud ? WireTiming(*baud) : WireTiming();
}

// Unset times are skipped; the result is empty only when none is set.
std::optional<TimePoint> earliest(std::initializer_list<std::optional<TimePoint>> times) {
    std::optional<TimePoint> first;
    for (const auto& time : times) {
        if (time && (!first || *time < *first)) {
            first = time;
        }
    }
    return first;
}

}  // namespace

// Bytes read at the pace of --drain-baud have been carried by the wire when
// they are read: they arrive then, and not a character time per byte later.
Simulator::Simulator(const Options& options, BusPort& port, int input_fd)
    : options_(options),
      port_(port),
      timing_(timing_of(options.baud)),
      arrivals_(options.drain_baud ? WireTiming() : timing_),
      pacer_(timing_of(options.drain_baud)),
      gate_faults_(options.silent, options.half_duplex, options.reply_delay, options.reply_jitter),
      faults_(options.drop, options.corrupt, options.seed),
      lateness_(options.seed ^ kLatenessStream),
      noise_(options.noise_rate, options.seed, Clock::now()),
      transmitter_(port),
      input_(input_fd) {}

int Simulator::run(const StopSignals& stop) {
    while (!stop.requested()) {
        // While the pacer has a deadline the port is polled for no events, as unread bytes would
        // otherwise end every wait at once.
        pollfd ready[] = {
            {port_.fd(), static_cast<short>(pacer_.due() ? 0 : POLLIN), 0},
            {input_.fd(), POLLIN, 0},
        };
        const Wake wake = wait_for(ready, 2, next_due(), stop.wait_mask());
        if (wake == Wake::kFailed) {
            tools::LogLine(std::cerr) << "gate-sim: ppoll: " << tools::error_text(errno);
            return 1;
        }
        if (ready[1].revents != 0) {
            read_input();
        }
        // A command carried out just above may have unplugged the port, which makes its poll
        // result stale.
        if (ready[0].revents != 0 && port_.plugged()) {
            pacer_.readable(Clock::now());
        }
        if (!read_port() || !plug_in_when_due()) {
            return 1;
        }
        // Writing after reading lets a reply that is due at once go out in the same turn.
        transmitter_.write_due();
        write_noise();
    }
    return 0;
}

// Timed work whose deadline is not listed here can be slept past by the loop.
std::optional<TimePoint> Simulator::next_due() const {
    return earliest({transmitter_.next_due(), noise_.next_due(), pacer_.due(), plug_in_at_});
}

bool Simulator::read_port() {
    const TimePoint read_at = Clock::now();
    const std::size_t allowance = pacer_.allowance(read_at);
    if (allowance == 0) {
        return true;
    }
    std::string error;
    const auto bytes = port_.read_available(allowance, error);
    // An empty read is no failure; only a missing result ends the run.
    if (!bytes) {
        tools::LogLine(std::cerr) << "gate-sim: " << error;
        return false;
    }
    pacer_.drained(allowance, bytes->size());
    receive(*bytes, read_at);
    return true;
}

bool Simulator::plug_in_when_due() {
    if (!plug_in_at_ || Clock::now() < *plug_in_at_) {
        return true;
    }
    // Left set, this past time would keep next_due() in the past, and unplug() would go on
    // refusing.
    plug_in_at_.reset();
    std::string error;
    if (!port_.plug_in(error)) {
        tools::LogLine(std::cerr) << "gate-sim: " << error;
        return false;
    }
    print_line("ready on " + port_.path());
    return true;
}

void Simulator::receive(const Bytes& bytes, TimePoint read_at) {
    const std::vector<TimePoint> arrived = arrivals_.arrive(read_at, bytes.size());
    // The echo is queued before any frame is scanned, so replies to these bytes line up behind it.
    if (options_.echo) {
        transmitter_.send(timed_bytes(bytes, arrived, event_text("echo", bytes)));
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (const auto frame = scanner_.push(bytes[i])) {
            // Reported before the frame, so that the printed lines keep the order of the bytes.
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

// A half-duplex gate misses a frame that begins to reach it while it is busy
// answering; a dropped reply keeps it busy as long as a sent one.
void Simulator::on_frame(const Bytes& frame, TimePoint arrived) {
    print_line(event_text("rx", frame));
    const Command command = decode_command(frame.data());
    if (!options_.gates.test(command.address) || !gate_faults_.hears(command.address, arrived)) {
        return;
    }
    if (gate_faults_.deaf(command.address, arrived - timing_.characters(kCommandSize))) {
        print_line(event_text("ignored", frame));
        return;
    }
    const TimePoint start = reply_start(command, arrived);
    Bytes reply = answer(command);
    const Fate fate = faults_.apply(reply);
    const std::string line = event_text("tx", reply, fate == Fate::kCorrupt ? "corrupted" : "");
    const std::vector<Chunk> chunks = plan_reply(reply, start, timing_, options_.split_pause, line);
    gate_faults_.answering(command.address, chunks.back().due);
    if (fate == Fate::kDrop) {
        print_line(event_text("drop", reply));
        return;
    }
    transmitter_.send(chunks);
}

// A reply queued behind another keeps the bus silent for t3.5 between them,
// as a real bus does, so that the two stay two frames.
TimePoint Simulator::reply_start(const Command& command, TimePoint arrived) {
    const Duration delay = gate_faults_.reply_delay(command.address, lateness_.unit());
    return std::max(arrived + timing_.silent_interval() + delay,
                    transmitter_.busy_until() + timing_.silent_interval());
}

// A refusing gate keeps its colour and reports the status it settled on.
// Either reply carries the gate's reply address.
Bytes Simulator::answer(const Command& command) {
    if (gate_faults_.refuses(command.address)) {
        return refusal_reply(gate_faults_.reply_address(command.address),
                             gates_.settled_status(command.address));
    }
    return status_reply(gate_faults_.reply_address(command.address),
                        gates_.command(command.address, command.value));
}

void Simulator::write_noise() {
    // Noise that falls due while the bus is unplugged is taken all the same, then dropped without
    // a line.
    const Bytes noise = noise_.take_due(Clock::now());
    if (!noise.empty() && port_.plugged()) {
        port_.write_bytes(noise);
        print_line(event_text("noise", noise));
    }
}

}  // namespace gatesim
