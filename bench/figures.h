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
// service's beside the reference subscriber's, the service's p99 alone, and
// the requests of each over 10 ms; `transport` names the run's ("TLS").
// REQUIRES: samples in both series.
std::vector<Row> latency_rows(const LatencyResult& latency, const std::string& transport);
// The median sweep against the wire floor; the verdict is the worst run's.
// REQUIRES: at least one run.
Row sweep_row(const SweepResult& sweep);
Row idle_row(const IdleResult& idle);
// The service's peak without a notification socket, the higher of the
// latency run over plain TCP and the idle run; then its peak with the socket,
// beside the idle run (the unit's condition).
std::vector<Row> memory_rows(const LatencyResult& latency, const IdleResult& idle);

// Lines that qualify the rows: what was lost or faulty, the spread of the
// runs, the finer cross-check of the CPU times.
std::vector<std::string> latency_notes(const LatencyResult& latency, const std::string& transport);
std::vector<std::string> sweep_notes(const SweepResult& sweep);
std::vector<std::string> idle_notes(const IdleResult& idle);
std::vector<std::string> memory_notes(const LatencyResult& latency, const LatencyResult& tls,
                                      const IdleResult& idle);

}  // namespace bench
