/*
 * Joins two separate /proc reads into one result and gives nothing unless both succeed, so a
 * process ending in between never yields a half-filled Memory.
 */
#include "bench/proc_memory.h"

#include <string>

#include "bench/proc_stat.h"

namespace bench {

std::optional<Memory> memory_of(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    const std::optional<long> resident = kib_entry(dir + "status", "VmRSS:");
    const std::optional<long> proportional = kib_entry(dir + "smaps_rollup", "Pss:");
    if (!resident || !proportional) {
        return std::nullopt;
    }
    return Memory{*resident, *proportional};
}

}  // namespace bench
