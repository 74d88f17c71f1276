// The memory that a running process holds now, as /proc tells it. Plain
// reads; any thread.
#pragma once

#include <sys/types.h>

#include <optional>

namespace bench {

struct Memory {
    long resident_kib;      // VmRSS of /proc/PID/status, shared pages in full
    long proportional_kib;  // Pss of /proc/PID/smaps_rollup: each shared page
                            // divided among the processes that map it
};

// Nothing when the process is gone or its files cannot be read.
std::optional<Memory> memory_of(pid_t pid);

}  // namespace bench
