/*
 * Samples the CPU time of the fleet's processes, sleeps for the span, samples again and prints the
 * differences with the memory held at the end. Processes are gathered into groups: one for each
 * broker, one for the controllers and one for the gate-sims. A Group keeps its first readings from
 * start, and finish sets fresh ones against them, so start has to run first. All groups are
 * sampled before anything is printed, which keeps the printing out of the measured time.
 */
#include <thread>
#include <utility>

#include "bench/fleet_phases.h"
#include "bench/fleet_report.h"
#include "bench/proc_memory.h"
#include "bench/proc_stat.h"
#include "bench/table.h"

namespace bench {

namespace {

// What a group of processes used over the span.
struct Use {
    double cpu_seconds = 0;
    long resident_kib = 0;
    // Proportional memory divides a shared page among the processes that map it, so it can be
    // added up over a group; resident memory counts that page once for each process.
    long proportional_kib = 0;
    std::size_t unread = 0;  // processes gone or unreadable at either end
};

// pids_ and started_ run in parallel by index. start appends its readings, so it is meant to be
// called once for each object.
class Group {
  public:
    Group(std::string name, std::vector<pid_t> pids)
        : name_(std::move(name)), pids_(std::move(pids)) {}

    void start() {
        for (pid_t pid : pids_) {
            // A failed reading is stored as an empty optional, which keeps the indexes aligned.
            started_.push_back(cpu_time(pid));
        }
    }

    Use finish() const {
        Use use;
        for (std::size_t index = 0; index < pids_.size(); ++index) {
            const std::optional<CpuTime> now = cpu_time(pids_[index]);
            const std::optional<Memory> memory = memory_of(pids_[index]);
            // A process lacking any of the three readings is left out altogether, so that CPU and
            // memory sum over the same processes.
            if (!started_[index] || !now || !memory) {
                ++use.unread;
                continue;
            }
            // Both readings are totals since the process began: 7.5 s now and 7.2 s at the start
            // add 0.3 s.
            use.cpu_seconds += now->scheduled_seconds - started_[index]->scheduled_seconds;
            use.resident_kib += memory->resident_kib;
            use.proportional_kib += memory->proportional_kib;
        }
        return use;
    }

    void print(std::ostream& out, const Use& use, double wall_seconds) const {
        out << "  " << name_ << ": " << core_share_text(use.cpu_seconds, wall_seconds);
        // For 4 processes that used 2 s together over 10 s, this prints 20.00 % in total and 5.00
        // % each. The divisor is the size of the group, unread processes included.
        if (pids_.size() > 1) {
            out << " in total ("
                << core_share_text(use.cpu_seconds / static_cast<double>(pids_.size()),
                                   wall_seconds)
                << " each)";
        }
        out << ", VmRSS " << mib_text(use.resident_kib) << ", PSS "
            << mib_text(use.proportional_kib);
        if (pids_.size() > 1) {
            out << " in total";
        }
        if (use.unread > 0) {
            out << "; " << use.unread << " not counted (gone)";
        }
        out << '\n';
    }

  private:
    std::string name_;
    std::vector<pid_t> pids_;
    std::vector<std::optional<CpuTime>> started_;
};

// The order here is the order of the report: brokers, controllers, gate-sims.
std::vector<Group> groups_of(const Fleet& fleet) {
    std::vector<Group> groups;
    for (std::size_t index = 0; index < fleet.brokers.size(); ++index) {
        groups.emplace_back("broker " + std::to_string(index + 1),
                            std::vector<pid_t>{fleet.brokers[index].pid});
    }
    std::vector<pid_t> services;
    std::vector<pid_t> gate_sims;
    for (const FleetController& controller : fleet.controllers) {
        services.push_back(controller.service_pid);
        gate_sims.push_back(controller.gate_sim_pid);
    }
    const std::string count = std::to_string(fleet.controllers.size());
    groups.emplace_back(count + " controllers", services);
    groups.emplace_back(count + " gate-sims", gate_sims);
    return groups;
}

}  // namespace

void measure_steady_state(const Fleet& fleet, std::chrono::seconds span, std::ostream& out) {
    std::vector<Group> groups = groups_of(fleet);
    const auto started = std::chrono::steady_clock::now();
    for (Group& group : groups) {
        group.start();
    }
    std::this_thread::sleep_for(span);
    std::vector<Use> uses;
    for (const Group& group : groups) {
        uses.push_back(group.finish());
    }
    // The time that really passed is the divisor, since the sleep may overrun and reading many
    // processes takes time too.
    const double wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out << "steady state over " << fixed(wall_seconds, 1)
        << " s, every controller reporting once a second (CPU from schedstat; memory at the "
           "end):\n";
    // uses was filled in the order of groups, so one index serves both.
    for (std::size_t index = 0; index < groups.size(); ++index) {
        groups[index].print(out, uses[index], wall_seconds);
    }
}

}  // namespace bench
