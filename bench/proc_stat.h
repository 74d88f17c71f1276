// What the kernel tells about a running process under /proc: the CPU time of
// all its threads and its peak resident memory. Plain reads; any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct CpuTime {
    // utime + stime of /proc/PID/stat, counted in clock ticks (1/100 s here).
    double stat_seconds;
    // The threads' time on a CPU from /proc/PID/task/*/schedstat, in ns: a
    // finer cross-check of the same quantity.
    double scheduled_seconds;
    // How often the main thread got a CPU (the third field of its schedstat):
    // for a loop that sleeps, its number of passes.
    unsigned long long main_thread_runs;
};

// Nothing when the process is gone or its files cannot be read.
std::optional<CpuTime> cpu_time(pid_t pid);

// The ids of the threads of `pid` (/proc/PID/task); nothing when the process
// is gone.
std::optional<std::vector<pid_t>> threads_of(pid_t pid);

// VmHWM of /proc/PID/status, in KiB.
std::optional<long> peak_resident_kib(pid_t pid);

// The number after `key` (e.g. "VmRSS:") in a /proc file of "Key:   N kB"
// lines, such as status or smaps_rollup.
std::optional<long> kib_entry(const std::string& path, const std::string& key);

}  // namespace bench
