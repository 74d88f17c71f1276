/*
 * Runs the service and a bare reference loop side by side on one CPU and takes the difference of
 * two CPU readings of each around one sleep. Start-up, the first sweep and the pinning come before
 * the opening readings, so their cost stays out of the result. A process that cannot be read at
 * either end makes the run throw instead of giving a partial figure.
 */
#include "bench/idle.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "bench/cpu_pin.h"
#include "bench/rig.h"
#include "bench/sweep.h"
#include "support/pty_pair.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kPatience{10};
// After the first sweep: the connection to the broker and the first report
// are over too.
constexpr std::chrono::milliseconds kSettle{1500};
// After the pinning: both have passed on the CPU for a while.
constexpr std::chrono::milliseconds kPinnedSettle{500};

// The start of gate-sim's line for a reply of the gate `address`.
std::string reply_line_of(int address) {
    // Two hex digits make six characters and the terminator, which fits: address 32 gives "tx 20
    // ".
    char text[8];
    std::snprintf(text, sizeof text, "tx %02X ", address);
    return text;
}

CpuTime sample(pid_t pid) {
    const std::optional<CpuTime> time = cpu_time(pid);
    if (!time) {
        throw std::runtime_error("a measured process ended early");
    }
    return *time;
}

// `from` must be the earlier reading: the run counts are unsigned and would wrap round otherwise.
CpuTime used(const CpuTime& from, const CpuTime& to) {
    return {to.stat_seconds - from.stat_seconds, to.scheduled_seconds - from.scheduled_seconds,
            to.main_thread_runs - from.main_thread_runs};
}

}  // namespace

// Locals go away in reverse order, so the broker and the terminals outlive the processes that use
// them.
IdleResult measure_idle(std::chrono::seconds span) {
    testsupport::MosquittoBroker broker;
    GateSim sim(kSweepGates);
    Service service(broker, sim.path(), kSweepGates);
    NotifiedService notified(broker, kSweepGates);
    testsupport::PtyPair silent_bus;
    testsupport::TempDir reference_dir;
    testsupport::ChildProcess reference(
        {built_program("idle-reference-loop"), silent_bus.slave_path()}, reference_dir.path());
    // The highest gate is the last of a sweep, so its reply marks the end.
    if (!sim.process().wait_for_stdout(reply_line_of(kSweepGates), kPatience)) {
        throw std::runtime_error("the service's first sweep did not end");
    }
    std::this_thread::sleep_for(kSettle);
    IdleResult result;
    result.cpu = last_allowed_cpu();
    pin_every_thread(service.pid(), result.cpu);
    pin_every_thread(reference.pid(), result.cpu);
    std::this_thread::sleep_for(kPinnedSettle);

    const CpuTime service_from = sample(service.pid());
    const CpuTime reference_from = sample(reference.pid());
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(span);
    const CpuTime service_to = sample(service.pid());
    const CpuTime reference_to = sample(reference.pid());
    // The time really passed is kept, as the sleep may overrun `span`; shares of a core must be
    // divided by this.
    result.span_seconds = std::chrono::duration<double>(Clock::now() - from).count();
    result.service = used(service_from, service_to);
    result.reference = used(reference_from, reference_to);
    // Read before the stops below, since /proc has no memory figures for a process that has ended.
    result.peak_kib = peak_resident_kib(service.pid());
    result.notified_peak_kib = peak_resident_kib(notified.pid());
    result.notifications = notified.notifications();
    service.stop();
    notified.stop();
    return result;
}

}  // namespace bench
