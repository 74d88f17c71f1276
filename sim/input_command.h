// The commands on gate-sim's standard input, one a line, that set faults while
// the bus runs: the words of a line, checked against the gates on the bus, and
// their part of --help, from one table that gate-sim(1) is checked against.
// Pure functions: any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/gate_list.h"

namespace gatesim {

struct InputCommand {
    enum class Kind {
        kSilent,
        kDelay,
        kJitter,
        kRefuse,
        kHalfDuplex,
        kReplyAddress,
        kPowerCycle,
        kUnplug,
        kState
    };
    Kind kind = Kind::kState;
    unsigned gate = 0;     // all but unplug and state
    bool on = false;       // silent, refuse, half-duplex
    Duration time{0};      // delay, jitter, power-cycle, unplug
    unsigned address = 0;  // reply-address: the address the replies carry
};

// The command that `line` holds: words separated by blanks. Fails (nullopt,
// with `error` saying why) on no words, an unknown command, the wrong number
// of arguments, a gate that is not among `gates`, a switch other than on and
// off, a time that is not a number of milliseconds from 0 to an hour, and a
// reply address that is not one from 1 to 255.
std::optional<InputCommand> parse_input_command(const std::string& line, const GateSet& gates,
                                                std::string& error);

// The rows of --help that describe the commands (see help_rows).
std::string input_command_help();

// How each command is written, in the order of --help: "silent N on|off",
// "state".
std::vector<std::string> input_command_synopses();

}  // namespace gatesim
