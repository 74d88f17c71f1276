// bench-save [--requests=N] [--service=PATH]: the state file's promptness and
// the polling loop's longest pause (bench/save_latency.h), with the disk idle
// and beside a disk writer, for this build's barrier-gate or the one at PATH
// (an earlier build, to compare). It reports: the exit status is 0 whatever
// the figures, 1 only when the rig could not be set up.
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "bench/args.h"
#include "bench/save_latency.h"
#include "bench/stats.h"
#include "bench/table.h"

namespace {

const std::string kServiceOption = "--service=";

// rfind with position 0 can match only at the start of the argument, which makes it a prefix test.
// The first match wins, and "--service=" with nothing after it gives the same empty string as no
// option at all, which selects this build's barrier-gate.
std::string service_option(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.rfind(kServiceOption, 0) == 0) {
            return arg.substr(kServiceOption.size());
        }
    }
    return "";
}

// REQUIRES: `ms` is not empty, as percentile does. Of 200 samples, p50 is the 100th smallest and
// p99 the 198th, so the two slowest do not show here.
std::string p50_p99(const std::vector<double>& ms) {
    return "p50 " + bench::fixed(bench::percentile(ms, 50), 2) + " ms, p99 " +
           bench::fixed(bench::percentile(ms, 99), 2) + " ms";
}

// REQUIRES: `ms` is not empty, since the end iterator of an empty vector must not be dereferenced.
std::string with_max(const std::vector<double>& ms) {
    return p50_p99(ms) + ", max " + bench::fixed(*std::max_element(ms.begin(), ms.end()), 2) +
           " ms";
}

void add_rows(std::vector<bench::Row>& rows, const bench::SaveSeries& series,
              const std::string& disk, bool idle) {
    // Guards every summary below, not just the first: count() adds to the three vectors together,
    // so when this one has a sample the other two have one as well.
    if (series.to_rename_ms.empty()) {
        throw std::runtime_error("no request had its state file renamed, " + disk);
    }
    // The goal is judged on the unrounded value: 20.004 ms is printed as 20.00 and still misses
    // it. Only the idle disk has a goal; beside the writer both cells stay empty.
    const double p99 = bench::percentile(series.to_rename_ms, 99);
    rows.push_back({"first frame to state.json renamed, " + disk, p50_p99(series.to_rename_ms),
                    idle ? "p99 <= 20 ms" : "", idle ? bench::verdict(p99 <= 20) : ""});
    // The floor comes from the same series, so each condition is held against its own shortest
    // gap.
    const std::string floor = " (floor " + bench::fixed(series.shortest_gap_ms, 2) + " ms)";
    rows.push_back({"longest gap between two frames of a sweep, " + disk,
                    with_max(series.longest_gap_ms) + floor, "", ""});
    rows.push_back({"gap from a sweep's first frame to its second, " + disk,
                    with_max(series.first_gap_ms) + floor, "", ""});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        std::vector<std::string> numbers;
        // The same prefix test as in service_option, so an argument goes either there or to
        // positive_option, not to both.
        for (const std::string& arg : args) {
            if (arg.rfind(kServiceOption, 0) != 0) {
                numbers.push_back(arg);
            }
        }
        const int requests = bench::positive_option(numbers, "requests", 200);
        const std::string program = service_option(args);
        std::cerr << "bench-save: " << requests
                  << " requests with the disk idle, as many beside a disk writer" << std::endl;
        const bench::SaveResult result = bench::measure_save_latency(requests, program);
        std::vector<bench::Row> rows;
        add_rows(rows, result.idle, "disk idle", true);
        add_rows(rows, result.beside_writer, "beside a disk writer", false);
        bench::print_table(std::cout, rows);
        // Lost requests are in none of the rows: with 200 requests and 3 lost, the percentiles
        // rest on 197 samples.
        std::cout << "\nrequests without a whole sweep or a rename within 2 s: " << result.idle.lost
                  << " with the disk idle, " << result.beside_writer.lost << " beside the writer"
                  << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench-save: " << e.what() << std::endl;
        return 1;
    }
}
