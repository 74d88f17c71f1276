// The gates of one bus at work: reads what the controller sends, answers the
// command frames addressed to its gates, and adds the faults that the options
// ask for. Prints one line per event on standard output (see --help). Runs on
// the thread that calls run(); uses the port it is given, which must outlive
// it.
#pragma once

#include "sim/bus_port.h"
#include "sim/frame_scanner.h"
#include "sim/gate_bank.h"
#include "sim/noise_source.h"
#include "sim/options.h"
#include "sim/reply_faults.h"
#include "sim/stop_signals.h"
#include "sim/transmitter.h"
#include "sim/wire_timing.h"

namespace gatesim {

class Simulator {
  public:
    Simulator(const Options& options, BusPort& port);

    // Runs until `stop` is requested and returns the exit status: 0 then, or
    // 1 when the bus fails, with a line on standard error.
    int run(const StopSignals& stop);

  private:
    void receive(const Bytes& bytes, TimePoint read_at);
    void on_frame(const Bytes& frame, TimePoint arrived);
    void report_discarded();
    void write_noise();
    std::optional<TimePoint> next_due() const;

    const Options& options_;
    BusPort& port_;
    GateSet answering_;
    WireTiming timing_;
    ArrivalClock arrivals_;
    FrameScanner scanner_;
    GateBank gates_;
    ReplyFaults faults_;
    NoiseSource noise_;
    Transmitter transmitter_;
};

}  // namespace gatesim
