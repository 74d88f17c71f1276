// bench-figures [--requests=N] [--sweeps=N] [--idle-seconds=N]: measures the
// speed figures of barrier-gate and prints them in one table, each beside its
// goal, then the lines that qualify them. It reports: the exit status is 0
// whatever the figures, 1 only when a rig could not be set up.
#include <iostream>
#include <stdexcept>
#include <utility>

#include "bench/args.h"
#include "bench/figures.h"

namespace {

// These labels end up in the row and note texts, where they are all that tells the two latency
// runs apart.
const char* const kPlain = "plain TCP";
const char* const kTls = "TLS";

// Goes to standard error, so that standard output holds only the table and its notes. std::endl
// flushes, which shows the line before a long measurement begins.
void progress(const std::string& what) {
    std::cerr << "bench-figures: " << what << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        // All three options are read before the first measurement, so a bad value ends the program
        // at once with status 1.
        const int requests = bench::positive_option(args, "requests", 1000);
        const int sweeps = bench::positive_option(args, "sweeps", 7);
        const int idle_seconds = bench::positive_option(args, "idle-seconds", 30);

        progress("control request latency over plain TCP, " + std::to_string(requests) +
                 " requests each to the service and the reference subscriber");
        const bench::LatencyResult latency =
            bench::measure_request_latency(requests, bench::Transport::kPlain);
        progress("the same over TLS");
        const bench::LatencyResult tls =
            bench::measure_request_latency(requests, bench::Transport::kTls);
        progress("32-gate sweep, " + std::to_string(sweeps) + " runs");
        const bench::SweepResult sweep = bench::measure_sweeps(sweeps);
        progress("idle CPU, " + std::to_string(idle_seconds) +
                 " s on one CPU, beside it the service with a notification socket");
        const bench::IdleResult idle = bench::measure_idle(std::chrono::seconds(idle_seconds));
        // latency_rows needs samples in both series to take percentiles. One empty series in
        // either run ends the program with status 1 before any of the table is printed.
        for (const bench::LatencyResult* run : {&latency, &tls}) {
            if (run->service.ms.empty() || run->reference.ms.empty()) {
                throw std::runtime_error("no control request reached a bus");
            }
        }

        std::vector<bench::Row> rows = bench::latency_rows(latency, kPlain);
        // The loop keeps the returned vector alive until it ends, so its rows can be moved out.
        for (bench::Row& row : bench::latency_rows(tls, kTls)) {
            rows.push_back(std::move(row));
        }
        rows.push_back(bench::sweep_row(sweep));
        rows.push_back(bench::idle_row(idle));
        // Takes the plain run only; the TLS run's peak is printed by memory_notes below.
        for (bench::Row& row : bench::memory_rows(latency, idle)) {
            rows.push_back(std::move(row));
        }
        bench::print_table(std::cout, rows);
        std::cout << '\n';
        // The braced list builds every set of notes before the first line is printed, and the
        // order in it is the order of the output.
        for (const auto& notes :
             {bench::latency_notes(latency, kPlain), bench::latency_notes(tls, kTls),
              bench::sweep_notes(sweep), bench::idle_notes(idle),
              bench::memory_notes(latency, tls, idle)}) {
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
