/*
 * Turns text files under /proc/PID into numbers, with nothing returned where a file is gone or
 * does not parse. A CPU reading joins three sources: the clock ticks of the whole process, the
 * nanoseconds summed over its threads, and the main thread's run count. They are read one after
 * the other, not as one snapshot, and the reading exists only if each source gave a value.
 */
#include "bench/proc_stat.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

namespace {

std::string proc_file(pid_t pid, const std::string& name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// Fields 14 and 15 of /proc/PID/stat, counted after the command name, which
// may hold blanks and parentheses itself.
std::optional<double> stat_seconds(pid_t pid) {
    std::ifstream in(proc_file(pid, "stat"));
    std::string text;
    if (!std::getline(in, text)) {
        return std::nullopt;
    }
    // The last parenthesis ends the name: in "7 (a) b) S 1" the first one would cut inside it and
    // shift each field after it.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string skipped;
    // Skips fields 3 to 13, eleven words from the state on, so that the next read is field 14.
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (!(fields >> utime >> stime)) {
        return std::nullopt;
    }
    // Ticks to seconds: 250 ticks at 100 a second are 2.5 s, so a step is 10 ms there.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The schedstat file directly under /proc/PID covers the main thread alone; its third number
// counts the times it was given a CPU.
std::optional<unsigned long long> main_thread_runs(pid_t pid) {
    std::ifstream in(proc_file(pid, "schedstat"));
    unsigned long long on_cpu_ns = 0;
    unsigned long long waited_ns = 0;
    unsigned long long runs = 0;
    if (!(in >> on_cpu_ns >> waited_ns >> runs)) {
        return std::nullopt;
    }
    return runs;
}

// Finer than the ticks, as schedstat counts nanoseconds. A thread that ends between the listing
// and its read adds nothing and does not fail the sum.
std::optional<double> scheduled_seconds(pid_t pid) {
    const std::optional<std::vector<pid_t>> threads = threads_of(pid);
    if (!threads) {
        return std::nullopt;
    }
    double total = 0;
    for (const pid_t thread : *threads) {
        std::ifstream in(proc_file(pid, "task/" + std::to_string(thread) + "/schedstat"));
        unsigned long long on_cpu_ns = 0;
        if (in >> on_cpu_ns) {
            total += static_cast<double>(on_cpu_ns) * 1e-9;
        }
    }
    return total;
}

}  // namespace

std::optional<CpuTime> cpu_time(pid_t pid) {
    const std::optional<double> stat = stat_seconds(pid);
    const std::optional<double> scheduled = scheduled_seconds(pid);
    const std::optional<unsigned long long> runs = main_thread_runs(pid);
    if (!stat || !scheduled || !runs) {
        return std::nullopt;
    }
    return CpuTime{*stat, *scheduled, *runs};
}

// Each entry of the task directory is named after a thread id. For a process that is gone the
// iterator starts at its end with `error` set, so the loop is passed over and nothing is returned.
std::optional<std::vector<pid_t>> threads_of(pid_t pid) {
    std::error_code error;
    std::vector<pid_t> threads;
    for (const auto& task : std::filesystem::directory_iterator(proc_file(pid, "task"), error)) {
        threads.push_back(std::stoi(task.path().filename().string()));
    }
    if (error) {
        return std::nullopt;
    }
    return threads;
}

// Compares the first word of each line with `key`, which must include the colon, and drops the
// rest of the line. From "VmHWM:  5120 kB" it returns 5120; the unit is not checked.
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

std::optional<long> peak_resident_kib(pid_t pid) {
    return kib_entry(proc_file(pid, "status"), "VmHWM:");
}

}  // namespace bench
