/*
 * Turns the measured results into table rows and into the note lines printed below them. A row
 * function computes a figure, formats it and lets verdict judge the unrounded number against a
 * goal constant; a note function formats the finer detail and judges nothing. The small helpers at
 * the top fix the units: latencies arrive in milliseconds, sweep and CPU times in seconds, memory
 * in KiB. Nothing is measured or kept here, so the order of calls does not matter.
 */
#include "bench/figures.h"

#include <algorithm>
#include <optional>

#include "bench/stats.h"

namespace bench {

namespace {

// The goals as the verdicts use them. The rows repeat them as text, such as "<= 1.2", so a change
// here needs the same change in the row's text.
constexpr double kLatencyGoalMs = 1.0;
constexpr double kLatencyGoalRatio = 1.2;
// Beyond the delays of a loaded machine: a request held up by something.
constexpr double kSlowRequestMs = 10.0;
constexpr double kSweepGoalRatio = 1.05;
constexpr double kIdleGoalRatio = 1.2;
constexpr double kMemoryGoalMiB = 6.0;
constexpr double kKibPerMiB = 1024.0;

std::string ms(double value) {
    return fixed(value, 3) + " ms";
}

// "RATIO (SERVICE ms / REFERENCE ms)".
std::string ratio_of(double service_ms, double reference_ms) {
    return fixed(service_ms / reference_ms, 2) + " (" + ms(service_ms) + " / " + ms(reference_ms) +
           ")";
}

// Takes an optional so that a peak that could not be read shows as "unknown" and not as a number.
std::string mib(std::optional<long> kib) {
    if (!kib) {
        return "unknown";
    }
    return fixed(static_cast<double>(*kib) / kKibPerMiB, 2) + " MiB";
}

std::string percent_of_core(double cpu_seconds, double span_seconds) {
    // For example, 0.15 s of CPU time over a span of 30 s is 0.5 % of a core.
    return fixed(100.0 * cpu_seconds / span_seconds, 2) + " %";
}

// The mean time between the main thread's turns on a CPU.
std::string pass_ms(const CpuTime& used, double span_seconds) {
    // 30,000 turns in 30 s give 1 ms. The floor of 1 avoids a division by zero: a thread that
    // never ran shows the whole span.
    return ms(span_seconds * 1e3 / static_cast<double>(std::max(used.main_thread_runs, 1ULL)));
}

long slow_requests(const LatencySeries& series) {
    // Strictly above the limit: a request of exactly 10 ms is not counted.
    return std::count_if(series.ms.begin(), series.ms.end(),
                         [](double sample) { return sample > kSlowRequestMs; });
}

std::string series_note(const std::string& name, const LatencySeries& series) {
    const Spread spread = spread_of(series.ms);
    return "latency of the " + name + ": min " + ms(spread.min) + ", max " + ms(spread.max) + ", " +
           std::to_string(slow_requests(series)) + " over " + ms(kSlowRequestMs) + "; " +
           std::to_string(series.lost) + " requests without a frame, " +
           std::to_string(series.wrong) + " wrong frames, " + std::to_string(series.faulty_sweeps) +
           " sweeps with a faulty reply";
}

// One ratio per run, in run order: a sweep of 2.04 s over a floor of 2 s gives 1.02.
std::vector<double> ratios(const SweepResult& sweep) {
    std::vector<double> all;
    for (double seconds : sweep.seconds) {
        all.push_back(seconds / sweep.floor_seconds);
    }
    return all;
}

std::string memory_goal(std::optional<long> kib) {
    // The limit is 6 * 1024 = 6144 KiB. An absent peak misses the goal, and so does 0, which is
    // what memory_rows passes when it has no reading at all.
    return verdict(kib && *kib > 0 && static_cast<double>(*kib) <= kMemoryGoalMiB * kKibPerMiB);
}

std::string counted(const Notifications& sent) {
    return std::to_string(sent.ready) + " READY=1, " + std::to_string(sent.watchdog) +
           " WATCHDOG=1, " + std::to_string(sent.status) + " STATUS=, " +
           std::to_string(sent.other) + " other";
}

}  // namespace

std::vector<Row> latency_rows(const LatencyResult& latency, const std::string& transport) {
    // Both sample counts go into the label, since lost requests can leave the two series with
    // different sizes.
    const std::string over = " (" + std::to_string(latency.service.ms.size()) + " / " +
                             std::to_string(latency.reference.ms.size()) + " requests)";
    const double p50 = percentile(latency.service.ms, 50);
    const double p99 = percentile(latency.service.ms, 99);
    const double reference_p50 = percentile(latency.reference.ms, 50);
    const double reference_p99 = percentile(latency.reference.ms, 99);
    const std::string figure = "control request -> first byte on an idle bus, " + transport;
    const long slow = slow_requests(latency.service);
    // The p50 row has no goal, hence its two empty cells. The two p99 verdicts are independent:
    // 1.1 ms against a reference of 1.0 ms meets the ratio goal but misses the 1 ms goal.
    return {
        {figure + ", p50, service / reference" + over, ratio_of(p50, reference_p50), "", ""},
        {figure + ", p99, service / reference" + over, ratio_of(p99, reference_p99), "<= 1.2",
         verdict(p99 <= kLatencyGoalRatio * reference_p99)},
        {figure + ", p99 of the service", ms(p99), "<= 1 ms", verdict(p99 <= kLatencyGoalMs)},
        {figure + ", requests over " + fixed(kSlowRequestMs, 0) + " ms, service / reference",
         std::to_string(slow) + " / " + std::to_string(slow_requests(latency.reference)),
         "0 of the service", verdict(slow == 0)},
    };
}

Row sweep_row(const SweepResult& sweep) {
    const Spread ratio = spread_of(ratios(sweep));
    const Spread seconds = spread_of(sweep.seconds);
    // The leading number is the median, while the verdict below takes the maximum. Runs at 1.01,
    // 1.02 and 1.07 show 1.020 and still miss the goal of 1.05, so the range is printed to explain
    // such a row.
    const std::string measured = fixed(ratio.median, 3) + " (" + ms(seconds.median * 1e3) + " / " +
                                 ms(sweep.floor_seconds * 1e3) + "; runs " + fixed(ratio.min, 3) +
                                 " to " + fixed(ratio.max, 3) + ")";
    return {
        "32-gate sweep / wire floor, median of " + std::to_string(sweep.seconds.size()) + " runs",
        measured, "<= 1.05", verdict(ratio.max <= kSweepGoalRatio)};
}

// schedstat's time on a CPU, in ns: the clock ticks of /proc/PID/stat sample
// a loop that runs some 10 us a millisecond, a dozen ticks in 10 s.
Row idle_row(const IdleResult& idle) {
    // Both loops are measured over the same span, so the ratio of their CPU seconds is also the
    // ratio of their loads.
    const double ratio = idle.service.scheduled_seconds / idle.reference.scheduled_seconds;
    const std::string measured =
        fixed(ratio, 3) + " (" +
        percent_of_core(idle.service.scheduled_seconds, idle.span_seconds) + " / " +
        percent_of_core(idle.reference.scheduled_seconds, idle.span_seconds) + " of a core)";
    return {"idle CPU, service / reference loop on one CPU, " + fixed(idle.span_seconds, 0) + " s",
            measured, "<= 1.2", verdict(ratio <= kIdleGoalRatio)};
}

std::vector<Row> memory_rows(const LatencyResult& latency, const IdleResult& idle) {
    // A missing reading counts as 0, so the other run's peak wins. The TLS run is not part of this
    // figure; its peak appears in memory_notes.
    const long peak = std::max(latency.peak_kib.value_or(0), idle.peak_kib.value_or(0));
    const std::string figure = "peak resident memory of the service (VmHWM), ";
    return {
        {figure + "without a notification socket", mib(peak), "<= 6 MiB", memory_goal(peak)},
        {figure + "with NOTIFY_SOCKET and WATCHDOG_USEC", mib(idle.notified_peak_kib), "<= 6 MiB",
         memory_goal(idle.notified_peak_kib)},
    };
}

std::vector<std::string> latency_notes(const LatencyResult& latency, const std::string& transport) {
    return {series_note("service, " + transport, latency.service),
            series_note("reference subscriber, " + transport, latency.reference)};
}

std::vector<std::string> sweep_notes(const SweepResult& sweep) {
    std::string runs = "sweep runs:";
    for (double seconds : sweep.seconds) {
        runs += " " + fixed(seconds * 1e3, 1);
    }
    const Spread exchange = spread_of(sweep.exchange_seconds);
    // The sweep's floor shared equally among its gates: 640 ms over 32 gates would be 20 ms for
    // each exchange.
    const double floor_ms = sweep.floor_seconds * 1e3 / kSweepGates;
    return {runs + " ms; floor " + ms(sweep.floor_seconds * 1e3) + "; " +
                std::to_string(sweep.fault_lines) + " fault lines from the controller",
            "sweep exchanges: min " + ms(exchange.min * 1e3) + ", median " +
                ms(exchange.median * 1e3) + ", max " + ms(exchange.max * 1e3) +
                " against a floor of " + ms(floor_ms) + " each"};
}

std::vector<std::string> idle_notes(const IdleResult& idle) {
    // The same ratio as in idle_row but from the coarser tick counts, given as a cross-check
    // without a verdict.
    const double ratio = idle.service.stat_seconds / idle.reference.stat_seconds;
    return {"idle CPU on CPU " + std::to_string(idle.cpu) +
                " from /proc/PID/stat, whole clock ticks: " + fixed(ratio, 2) + " (" +
                percent_of_core(idle.service.stat_seconds, idle.span_seconds) + " / " +
                percent_of_core(idle.reference.stat_seconds, idle.span_seconds) + ")",
            "idle passes: service main thread every " + pass_ms(idle.service, idle.span_seconds) +
                ", reference loop every " + pass_ms(idle.reference, idle.span_seconds)};
}

std::vector<std::string> memory_notes(const LatencyResult& latency, const LatencyResult& tls,
                                      const IdleResult& idle) {
    // Lists each run's peak separately, where memory_rows shows only the higher of the plain
    // latency run and the idle run.
    return {"peak resident memory: " + mib(latency.peak_kib) + " after the latency run, " +
                mib(tls.peak_kib) + " after the one over TLS, " + mib(idle.peak_kib) +
                " after the idle run, " + mib(idle.notified_peak_kib) +
                " beside it with the notification socket",
            "notification socket: " + counted(idle.notifications) + " over the idle run"};
}

}  // namespace bench
