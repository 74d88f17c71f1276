// The command line of gate-sim: every option, its checks and its help text, in
// one table, so that --help (and gate-sim(1), checked against it) names each
// option that is accepted. Options are written "--name=VALUE" or "--name
// VALUE"; a repeated option takes its last value. Pure functions: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/gate_list.h"

namespace gatesim {

struct Options {
    std::string link_path;                // --link
    std::string device_path;              // --device
    GateSet gates;                        // --gates
    GateSet silent;                       // --silent
    GateSet half_duplex;                  // --half-duplex
    double drop = 0;                      // --drop
    double corrupt = 0;                   // --corrupt
    std::uint32_t seed = 1;               // --seed
    std::optional<Duration> split_pause;  // --split-ms
    bool echo = false;                    // --echo
    double noise_rate = 0;                // --noise-rate, bytes per second
    Duration reply_delay{0};              // --reply-delay-ms
    Duration reply_jitter{0};             // --reply-jitter-ms
    std::optional<unsigned> baud;         // --baud
    std::optional<unsigned> drain_baud;   // --drain-baud
};

struct CommandLine {
    enum class Action { kRun, kHelp, kUsageError };
    Action action = Action::kRun;
    Options options;
    std::string error;  // for kUsageError
};

// Reads the arguments after the program name. kUsageError, with `error`
// saying why, for an unknown option, a missing or malformed value, a value
// out of its range, an argument that is no option, and for no bus or both
// --link and --device.
CommandLine parse_command_line(const std::vector<std::string>& args);

// How each option is written, in the order of --help: "--gates=LIST",
// "--echo".
std::vector<std::string> option_synopses();

// The text of --help.
std::string help_text();

}  // namespace gatesim
