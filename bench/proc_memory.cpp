#include "bench/proc_memory.h"

#include <fstream>
#include <string>

namespace bench {

namespace {

// The number after `key` in a /proc file of "Key:   N kB" lines.
std::optional<long> kib_entry(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        if (word == key) {
            long kib = 0;
            if (in >> kib) {
                return kib;
            }
            return std::nullopt;
        }
        in.ignore(4096, '\n');
    }
    return std::nullopt;
}

}  // namespace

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
