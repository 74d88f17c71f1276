// bench-fleet PHASE DIR [--seconds=N]: takes one set of figures of the fleet
// that scripts/fleet has laid out and started in DIR (bench/fleet_layout.h)
// and prints them. PHASE is
//   fan-out       one request to every controller at once, timed to its last
//                 gate's reply;
//   steady-state  CPU and memory of brokers, controllers and gate-sims over
//                 N seconds (default 10);
//   restart       after scripts/fleet killed the brokers and started them
//                 again: reconnections and obedience, counted from the kill.
// Exit status 0 when the figures were taken, 1 with a line saying why not, 2
// for a bad command line.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/args.h"
#include "bench/fleet_phases.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::cerr << "usage: bench-fleet fan-out|steady-state|restart DIR [--seconds=N]\n";
        return 2;
    }
    const std::string& phase = args[0];
    try {
        const bench::Fleet fleet = bench::read_fleet(args[1]);
        if (phase == "fan-out") {
            bench::measure_fan_out(fleet, std::cout);
        } else if (phase == "steady-state") {
            const int seconds = bench::positive_option(args, "seconds", 10);
            bench::measure_steady_state(fleet, std::chrono::seconds(seconds), std::cout);
        } else if (phase == "restart") {
            bench::measure_restart(fleet, std::cout);
        } else {
            std::cerr << "bench-fleet: no phase " << phase << '\n';
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench-fleet: " << e.what() << std::endl;
        return 1;
    }
}
