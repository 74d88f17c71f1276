#include "bench/cpu_pin.h"

#include <sched.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

int last_allowed_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw std::runtime_error("the CPUs allowed to this process cannot be read");
    }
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
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const pid_t thread = std::stoi(task.path().filename().string());
        if (::sched_setaffinity(thread, sizeof only, &only) != 0) {
            throw std::runtime_error("thread " + std::to_string(thread) +
                                     " cannot be pinned to CPU " + std::to_string(cpu));
        }
    }
    if (error) {
        throw std::runtime_error("the threads of " + std::to_string(pid) + " cannot be listed");
    }
}

}  // namespace bench
