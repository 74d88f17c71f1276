// bench-figures [--requests=N] [--sweeps=N] [--idle-seconds=N]: measures the
// speed figures of barrier-gate and prints them in one table, each beside its
// goal, then the lines that qualify them. It reports: the exit status is 0
// whatever the figures, 1 only when a rig could not be set up.
#include <iostream>
#include <stdexcept>

#include "bench/args.h"
#include "bench/figures.h"

namespace {

void progress(const std::string& what) {
    std::cerr << "bench-figures: " << what << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const int requests = bench::positive_option(args, "requests", 1000);
        const int sweeps = bench::positive_option(args, "sweeps", 7);
        const int idle_seconds = bench::positive_option(args, "idle-seconds", 10);

        progress("control request latency, " + std::to_string(requests) +
                 " requests each to the service and the reference subscriber");
        const bench::LatencyResult latency = bench::measure_request_latency(requests);
        progress("32-gate sweep, " + std::to_string(sweeps) + " runs");
        const bench::SweepResult sweep = bench::measure_sweeps(sweeps);
        progress("idle CPU, " + std::to_string(idle_seconds) + " s");
        const bench::IdleResult idle = bench::measure_idle(std::chrono::seconds(idle_seconds));
        if (latency.service.ms.empty() || latency.reference.ms.empty()) {
            throw std::runtime_error("no control request reached a bus");
        }

        std::vector<bench::Row> rows = bench::latency_rows(latency);
        rows.push_back(bench::sweep_row(sweep));
        rows.push_back(bench::idle_row(idle));
        rows.push_back(bench::memory_row(latency, idle));
        bench::print_table(std::cout, rows);
        std::cout << '\n';
        for (const auto& notes : {bench::latency_notes(latency), bench::sweep_notes(sweep),
                                  bench::idle_notes(idle), bench::memory_notes(latency, idle)}) {
            for (const std::string& line : notes) {
                std::cout << line << '\n';
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench-figures: " << e.what() << std::endl;
        return 1;
    }
}
