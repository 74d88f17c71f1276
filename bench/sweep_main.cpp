// bench-sweep [--runs=N]: sweeps a colour over 32 gates of gate-sim paced at
// 9600 bit/s, N times (default 7), and prints each run's time beside the wire
// floor, their ratio and the spread over the runs. It reports: the exit status
// is 0 whatever the figures, 1 only when the rig could not be set up.
#include <iostream>
#include <stdexcept>

#include "bench/args.h"
#include "bench/figures.h"

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const bench::SweepResult sweep =
            bench::measure_sweeps(bench::positive_option(args, "runs", 7));
        for (std::size_t run = 0; run < sweep.seconds.size(); ++run) {
            std::cout << "run " << run + 1 << ": " << bench::fixed(sweep.seconds[run] * 1e3, 2)
                      << " ms, wire floor " << bench::fixed(sweep.floor_seconds * 1e3, 2)
                      << " ms, ratio " << bench::fixed(sweep.seconds[run] / sweep.floor_seconds, 4)
                      << '\n';
        }
        bench::print_table(std::cout, {bench::sweep_row(sweep)});
        for (const std::string& line : bench::sweep_notes(sweep)) {
            std::cout << line << '\n';
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench-sweep: " << e.what() << std::endl;
        return 1;
    }
}
