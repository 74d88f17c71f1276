// Idle CPU of the built service beside the reference loop
// (idle-reference-loop), both measured over the same span of the same run, so
// that both see the same machine. The service runs against a private broker
// and gate-sim with 32 gates; the span starts once its first sweep is over
// and its bus is silent. For the span, every thread of both is pinned to one
// and the same CPU (the last one this process may use): on cores of their own
// a loaded machine's neighbours, clock frequencies and idle states would
// differ between the two and swamp what a pass costs beyond the loop's poll
// and sleep. Beside them, on the same broker and gates of its
// own, runs the service as its unit runs it (NotifiedService), for its peak
// memory with the notification socket; its CPU time is not measured.
#pragma once

#include <chrono>
#include <optional>

#include "bench/notified_service.h"
#include "bench/proc_stat.h"

namespace bench {

struct IdleResult {
    double span_seconds = 0;
    int cpu = 0;                   // the CPU both ran on in the span
    CpuTime service{};             // CPU time used in the span
    CpuTime reference{};           // the same for the reference loop
    std::optional<long> peak_kib;  // the service's VmHWM after the span
    // The same of the service with the notification socket, and what it sent.
    std::optional<long> notified_peak_kib;
    Notifications notifications;
};

// Throws std::runtime_error when the rig does not come up or a process ends
// before the span is over.
IdleResult measure_idle(std::chrono::seconds span);

}  // namespace bench
