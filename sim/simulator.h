// The gates of one bus at work: reads what the controller sends, answers the
// command frames addressed to its gates, and adds the faults that the options
// and the commands on standard input ask for. Prints one line per event and
// one per command on standard output (see --help). Runs on the thread that
// calls run(); uses the port it is given, which must outlive it.
#pragma once

#include <optional>
#include <string>

#include "sim/bus_port.h"
#include "sim/frame_scanner.h"
#include "sim/gate_bank.h"
#include "sim/gate_faults.h"
#include "sim/input_command.h"
#include "sim/input_lines.h"
#include "sim/noise_source.h"
#include "sim/options.h"
#include "sim/random.h"
#include "sim/read_pacer.h"
#include "sim/reply_faults.h"
#include "sim/stop_signals.h"
#include "sim/transmitter.h"
#include "sim/wire_timing.h"

namespace gatesim {

class Simulator {
  public:
    // Commands are read from `input_fd` (standard input).
    Simulator(const Options& options, BusPort& port, int input_fd);

    // Runs until `stop` is requested and returns the exit status: 0 then, or
    // 1 when the bus fails or cannot be plugged in again, with a line on
    // standard error.
    int run(const StopSignals& stop);

  private:
    bool read_port();
    bool plug_in_when_due();
    void receive(const Bytes& bytes, TimePoint read_at);
    void on_frame(const Bytes& frame, TimePoint arrived);
    // When the first bit of the reply to `command`, heard at `arrived`, goes
    // on the wire.
    TimePoint reply_start(const Command& command, TimePoint arrived);
    Bytes answer(const Command& command);
    void report_discarded();
    void write_noise();
    std::optional<TimePoint> next_due() const;

    // Commands on standard input (simulator_commands.cpp).
    void read_input();
    void run_command(const std::string& line);
    // Carries out `command`, read from `line`, and returns the line that
    // answers it.
    std::string reply_to(const InputCommand& command, const std::string& line);
    // Why the bus cannot be unplugged; empty when it was.
    std::string unplug(Duration outage);
    std::string state() const;

    const Options& options_;
    BusPort& port_;
    WireTiming timing_;
    ArrivalClock arrivals_;
    ReadPacer pacer_;
    FrameScanner scanner_;
    GateBank gates_;
    GateFaults gate_faults_;
    ReplyFaults faults_;
    Random lateness_;  // the random part of each reply's delay
    NoiseSource noise_;
    Transmitter transmitter_;
    InputLines input_;
    std::optional<TimePoint> plug_in_at_;  // while unplugged
};

}  // namespace gatesim
