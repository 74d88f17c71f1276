/*
 * Reads this process's CPU mask to pick a core and sets a one-CPU mask on another process, thread
 * by thread, because Linux keeps affinity per thread.
 */
#include "bench/cpu_pin.h"

#include <sched.h>

#include <stdexcept>
#include <string>

#include "bench/proc_stat.h"

namespace bench {

int last_allowed_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw std::runtime_error("the CPUs allowed to this process cannot be read");
    }
    // Counts down, so the first hit is the highest: with CPUs 0, 1 and 3 allowed, it returns 3.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            return cpu;
        }
    }
    throw std::runtime_error("no CPU is allowed to this process");
}

void pin_every_thread(pid_t pid, int cpu) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    const std::optional<std::vector<pid_t>> threads = threads_of(pid);
    if (!threads) {
        throw std::runtime_error("the threads of " + std::to_string(pid) + " cannot be listed");
    }
    for (const pid_t thread : *threads) {
        // A refusal stops the loop here; threads earlier in the list stay pinned.
        if (::sched_setaffinity(thread, sizeof only, &only) != 0) {
            throw std::runtime_error("thread " + std::to_string(thread) +
                                     " cannot be pinned to CPU " + std::to_string(cpu));
        }
    }
}

}  // namespace bench
