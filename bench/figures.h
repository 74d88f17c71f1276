// The rows of the benchmark table, built from the measured results, with the
// goals that the figures are held against. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "bench/sweep.h"
#include "bench/table.h"

namespace bench {

// p50 and p99 of the request-to-first-byte latency on an idle bus, the
// service's beside the reference subscriber's, and the service's p99 alone.
// REQUIRES: samples in both series.
std::vector<Row> latency_rows(const LatencyResult& latency);
// The median sweep against the wire floor; the verdict is the worst run's.
// REQUIRES: at least one run.
Row sweep_row(const SweepResult& sweep);
Row idle_row(const IdleResult& idle);
// The higher of the service's peaks in the two runs of the built service.
Row memory_row(const LatencyResult& latency, const IdleResult& idle);

// Lines that qualify the rows: what was lost or faulty, the spread of the
// runs, the finer cross-check of the CPU times.
std::vector<std::string> latency_notes(const LatencyResult& latency);
std::vector<std::string> sweep_notes(const SweepResult& sweep);
std::vector<std::string> idle_notes(const IdleResult& idle);
std::vector<std::string> memory_notes(const LatencyResult& latency, const IdleResult& idle);

}  // namespace bench
