// The commands on standard input: each line read is carried out at once and
// answered by one line.
#include <iostream>

#include "sim/event_line.h"
#include "sim/simulator.h"
#include "tools/log_line.h"

namespace gatesim {

// run() calls this before it reads the port, so a fault set here already applies to frames read in
// the same pass of the loop.
void Simulator::read_input() {
    std::string error;
    for (const std::string& line : input_.take_lines(error)) {
        run_command(line);
    }
    // Lines taken along with the error have been carried out by now; the loop itself goes on.
    if (!error.empty()) {
        tools::LogLine(std::cerr) << "gate-sim: read standard input: " << error
                                  << "; no more commands are read";
    }
}

void Simulator::run_command(const std::string& line) {
    std::string error;
    const auto command = parse_input_command(line, options_.gates, error);
    print_line(command ? reply_to(*command, line) : "error: " + error);
}

std::string Simulator::reply_to(const InputCommand& command, const std::string& line) {
    using Kind = InputCommand::Kind;
    switch (command.kind) {
        case Kind::kSilent:
            gate_faults_.set_silent(command.gate, command.on);
            break;
        case Kind::kDelay:
            gate_faults_.set_reply_delay(command.gate, command.time);
            break;
        case Kind::kJitter:
            gate_faults_.set_reply_jitter(command.gate, command.time);
            break;
        case Kind::kRefuse:
            gate_faults_.set_refusing(command.gate, command.on);
            break;
        case Kind::kHalfDuplex:
            gate_faults_.set_half_duplex(command.gate, command.on);
            break;
        case Kind::kReplyAddress:
            gate_faults_.set_reply_address(command.gate,
                                           static_cast<unsigned char>(command.address));
            break;
        case Kind::kPowerCycle:
            gates_.forget(static_cast<unsigned char>(command.gate));
            gate_faults_.power_off(command.gate, Clock::now() + command.time);
            break;
        case Kind::kUnplug: {
            // An empty string means the unplugging went through, so the case falls out to the "ok"
            // answer below.
            const std::string refused = unplug(command.time);
            if (!refused.empty()) {
                return "error: " + refused;
            }
            break;
        }
        case Kind::kState:
            return state();
    }
    return "ok " + line;
}

// What was on its way in either direction is lost with the line.
std::string Simulator::unplug(Duration outage) {
    // Both refusals come before any change, so a refused command leaves the port, the queue and a
    // running outage as they were.
    if (!port_.linked()) {
        return "unplug needs a bus on --link";
    }
    if (plug_in_at_) {
        return "the bus is unplugged already";
    }
    port_.unplug();
    transmitter_.clear();
    // read_port() does not ask whether the port is plugged in; a due time left here would have it
    // read during the outage.
    pacer_.forget();
    // A fresh scanner keeps the start of a cut-off frame from being joined to bytes that come
    // after the outage.
    scanner_ = FrameScanner();
    // next_due() includes this time, so the wait ends by then and plug_in_when_due() restores the
    // line and clears it.
    plug_in_at_ = Clock::now() + outage;
    return "";
}

// Lists the simulated gates by ascending address: gates 1 and 3 with values 2 and 4 give "state
// 1=2 3=4".
std::string Simulator::state() const {
    std::string line = "state";
    for (unsigned address = kLowestAddress; address <= kHighestAddress; ++address) {
        if (options_.gates.test(address)) {
            line += " " + std::to_string(address) + "=" +
                    std::to_string(gates_.value(static_cast<unsigned char>(address)));
        }
    }
    return line;
}

}  // namespace gatesim
