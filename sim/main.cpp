// gate-sim: plays the gates of one bus for the tests, the demo and the
// benchmarks of barrier-gate. See gate-sim --help.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "sim/bus_port.h"
#include "sim/event_line.h"
#include "sim/options.h"
#include "sim/simulator.h"
#include "sim/stop_signals.h"
#include "tools/log_line.h"

namespace {

constexpr int kBusFailed = 1;
constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    using gatesim::CommandLine;
    const CommandLine line = gatesim::parse_command_line({argv + 1, argv + argc});
    if (line.action == CommandLine::Action::kHelp) {
        std::cout << gatesim::help_text() << std::flush;
        return 0;
    }
    if (line.action == CommandLine::Action::kUsageError) {
        tools::LogLine(std::cerr) << "gate-sim: " << line.error << " (see gate-sim --help)";
        return kUsageError;
    }
    const gatesim::Options& options = line.options;
    // Installed before the link exists, so that no stop signal can come
    // between its creation and the handler that removes it.
    const gatesim::StopSignals stop;
    std::string error;
    const auto port = options.link_path.empty()
                          ? gatesim::BusPort::open_device(options.device_path, error)
                          : gatesim::BusPort::open_linked(options.link_path, error);
    if (!port) {
        tools::LogLine(std::cerr) << "gate-sim: " << error;
        return kBusFailed;
    }
    gatesim::print_line("ready on " + port->path());
    // A run in the background of an interactive shell reads no commands from
    // the terminal (the read fails) instead of being stopped.
    ::signal(SIGTTIN, SIG_IGN);
    gatesim::Simulator simulator(options, *port, STDIN_FILENO);
    return simulator.run(stop);
}
